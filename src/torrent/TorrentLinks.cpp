#include "torrent/TorrentLinks.h"

#include <QString>

namespace lz {

Text MagnetLink(const TorrentInfo& torrent) {
  if (!torrent.IsValid()) return {};
  return "magnet:?xt=urn:btih:" + ToUpperAscii(torrent.infoHash);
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
