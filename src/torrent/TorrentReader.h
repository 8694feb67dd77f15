#pragma once
// Reads a torrent file into a TorrentInfo. Real: src/platform/LibtorrentReader;
// tests may substitute their own.
#include <QString>

#include "torrent/TorrentInfo.h"

namespace lz {

class TorrentReader {
 public:
  virtual ~TorrentReader() = default;
  // Never throws. Any file that is not a complete, valid torrent (missing,
  // unreadable, truncated, not bencoded, too large or too complex) gives an
  // empty record.
  virtual TorrentInfo ReadTorrentFile(const QString& path) = 0;
};

}  // namespace lz
