#pragma once
// Small torrent files made on the fly for tests and benchmarks.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace lz::test {

struct FixtureFile {
  std::string path;  // UTF-8; for several files, "name/dir/file"
  std::int64_t size = 1;
};

enum class TorrentKind {
  V1,         // plain v1 metadata, files in the order given
  V1Aligned,  // v1 only, files canonically ordered and padded to pieces
  Hybrid,     // v1 + v2 metadata (padded)
  V2,         // v2 metadata only
};

// The bencoded bytes of a torrent describing `files`; piece hashes are
// derived from the file names, not from real data.
std::string MakeTorrentBytes(const std::vector<FixtureFile>& files, TorrentKind kind = TorrentKind::V1,
                             int pieceSize = 16 * 1024);

// SHA-1 of the "info" dictionary's bytes, as lower-case hex digits; empty
// when the bytes hold no such dictionary.
std::string InfoHashOf(const std::string& torrentBytes);

// Writes bytes to a file; true on success.
bool WriteFileBytes(const QString& path, const std::string& bytes);

}  // namespace lz::test
