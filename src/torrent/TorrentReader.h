#pragma once
// Reads a torrent file into a TorrentInfo. Real: src/platform/LibtorrentReader;
// tests may substitute their own.
#include <QString>
#include <string>

#include "torrent/TorrentInfo.h"

namespace lz {

class TorrentReader {
 public:
  virtual ~TorrentReader() = default;
  // Never throws. Any file that is not a complete, valid torrent (missing,
  // unreadable, truncated, not bencoded, too large or too complex) gives an
  // empty record. `contents`, when given, receives the bytes of a valid
  // torrent file as read (empty otherwise).
  virtual TorrentInfo ReadTorrentFile(const QString& path, std::string* contents) = 0;
  TorrentInfo ReadTorrentFile(const QString& path) { return ReadTorrentFile(path, nullptr); }
};

}  // namespace lz
