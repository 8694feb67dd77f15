#include "torrent/TorrentLinks.h"

#include <QString>

#include "text/EpisodeOrder.h"

namespace lz {

Text MagnetLink(const TorrentInfo& torrent) {
  if (!torrent.IsValid()) return {};
  return "magnet:?xt=urn:btih:" + ToUpperAscii(torrent.infoHash);
}

void OrderForPlay(TorrentInfo& torrent) {
  std::vector<std::string> paths;
  paths.reserve(torrent.files.size());
  for (const TorrentFile& f : torrent.files) paths.push_back(f.path);
  std::vector<TorrentFile> ordered;
  ordered.reserve(torrent.files.size());
  // Files are moved out in the order of the indices EpisodeOrder returns for their paths; the
  // moved-from list is then replaced by the new one.
  for (std::size_t i : EpisodeOrder(paths)) ordered.push_back(std::move(torrent.files[i]));
  torrent.files = std::move(ordered);
}

std::vector<Text> PlaylistItems(const TorrentInfo& torrent) {
  std::vector<Text> items;
  items.reserve(torrent.files.size());
  for (const TorrentFile& f : torrent.files)
    items.push_back(FromQString(QString::fromUtf8(f.path.data(), qsizetype(f.path.size()))));
  return items;
}

Text BtLink(const TorrentInfo& torrent, int item) {
  if (!torrent.IsValid() || item < 0 || size_t(item) >= torrent.files.size()) return {};
  return "bt://" + ToUpperAscii(torrent.infoHash) + "/" + std::to_string(torrent.files[size_t(item)].index);
}

}  // namespace lz
