#pragma once
// The torrent reader over libtorrent-rasterbar: reads the file here and
// parses it with ParseTorrentBytes (src/torrent/module/TorrentParse.h),
// which the program loads with the library on first use.
#include <cstddef>

#include "torrent/TorrentReader.h"
#include "torrent/module/TorrentParse.h"

namespace lz {

class LibtorrentReader : public TorrentReader {
 public:
  // Files larger than this are refused before they are read. Real torrents
  // with tens of thousands of files stay far below it.
  static constexpr std::size_t kMaxFileSize = kMaxTorrentBytes;

  using TorrentReader::ReadTorrentFile;
  TorrentInfo ReadTorrentFile(const QString& path, std::string* contents) override;

  // Parses torrent bytes already in memory, under the same limits.
  static TorrentInfo ReadTorrentBytes(const char* data, std::size_t size);
};

}  // namespace lz
