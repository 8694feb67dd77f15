#pragma once
// The site's HTTP server: cpp-httplib with a thread pool sized for readers
// that wait for data, keep-alive, and the request target kept exactly as it
// was sent. A cloud-play address carries a whole link in its query, a second
// "?" included ("/index.php?u=magnet:?xt=..."); the library refuses such a
// request line, so the line is escaped on the way in and the raw target is
// put back into the request before any handler sees it.
#include <httplib.h>

#include <string>

namespace lzsite {

class SiteServer : public httplib::Server {
 public:
  // Worker threads: each streaming reader (a video element, a relay) holds
  // one for as long as it reads, and so does each idle keep-alive connection.
  static constexpr size_t kWorkerThreads = 48;

  SiteServer();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// A request line with every "?" after the first, every "#" and every blank
// inside the target percent-escaped, so that the library's parser takes it;
// `rawTarget` receives the target as sent. Lines that are not
// "METHOD SP target SP version" come back unchanged.
std::string EscapeRequestLine(const std::string& line, std::string& rawTarget);

}  // namespace lzsite
