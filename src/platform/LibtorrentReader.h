#pragma once
// The torrent reader over libtorrent-rasterbar. The library stays behind
// this file: nothing of it appears here.
#include <cstddef>

#include "torrent/TorrentReader.h"

namespace lz {

class LibtorrentReader : public TorrentReader {
 public:
  // Files larger than this are refused before they are read. Real torrents
  // with tens of thousands of files stay far below it.
  static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

  TorrentInfo ReadTorrentFile(const QString& path) override;

  // Parses torrent bytes already in memory, under the same limits.
  static TorrentInfo ReadTorrentBytes(const char* data, std::size_t size);
};

}  // namespace lz
