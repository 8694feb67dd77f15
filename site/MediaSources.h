#pragma once
// Where the site's media work (probe, HLS output) reads a file from: an
// http/https/ftp address through libcurl (the relay's rules: only media,
// never the site itself), or a torrent's file through the streaming engine
// (TorrentSource.h). Both tell a read that failed for want of data from a
// file that is not what it claims.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/ByteSource.h"

namespace lzsite {

class SiteSource : public lz::media::ByteSource {
 public:
  // The last read failure (Chinese), empty when none: a probe that failed
  // with one failed for want of data, not because of the file's format.
  // Whether reads at any offset are answered from there; false for a server
  // that ignores Range (a read past the start then reads all before it).
  virtual bool Ranges() { return true; }

  std::string ReadError() {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_readError;
  }

 protected:
  void SetReadError(const std::string& e) {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_readError = e;
  }

 private:
  std::mutex m_errorMutex;
  std::string m_readError;
};

// An http, https or ftp address read with ranges. Asks the upstream for the
// size and type first (a HEAD, or SIZE on ftp); null and *error (Chinese)
// when it cannot be reached, is the site itself (`sitePorts`) or is no media,
// as the relay would refuse it. *httpStatus: 400 bad address, 403 refused,
// 502/504 the upstream failed.
std::shared_ptr<SiteSource> OpenRelaySource(const std::string& address, const std::vector<int>& sitePorts,
                                            std::string* error, int* httpStatus);

}  // namespace lzsite
