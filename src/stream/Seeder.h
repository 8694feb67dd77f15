#pragma once

// A BitTorrent session that seeds files on 127.0.0.1 only (DHT, LSD, UPnP and
// NAT-PMP off, several connections per address allowed). Used by the tests,
// the benchmark and the site's demo video.

#include <memory>
#include <string>

namespace lz::stream {

struct SeedResult {
  std::string infoHash;      // lower-case hex
  std::string magnet;        // with tr= (when a tracker was given) and x.pe=127.0.0.1:<port>
  std::string torrentBytes;  // the .torrent file
  std::string error;         // empty on success
};

class Seeder {
 public:
  Seeder();
  ~Seeder();
  Seeder(const Seeder&) = delete;
  Seeder& operator=(const Seeder&) = delete;

  int Port() const;  // the BitTorrent port on 127.0.0.1
  // Seeds a file, or every file under a folder, with the given piece size (a
  // power of two, at least 16 KiB). trackerUrl, when not empty, goes into the
  // torrent and the seeder announces itself there.
  SeedResult Seed(const std::string& path, int pieceSize = 64 * 1024, const std::string& trackerUrl = {});
  // Caps the upload rate (bytes per second, 0 = unlimited).
  void SetUploadLimit(int bytesPerSecond);

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lz::stream
