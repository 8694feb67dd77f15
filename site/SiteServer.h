#pragma once
// The site's HTTP server: cpp-httplib's request handling and routing, with a
// connection layer of its own in front.
//
// - One thread watches every connection (epoll) and reads each request, its
//   head and body, while it arrives. Only a whole request goes to a worker,
//   so idle keep-alive connections and slow or dripping clients hold no
//   worker; a request must arrive within bounded times, and a body (chunked
//   ones too) is refused as soon as it passes its limit.
// - Two worker pools: pages are answered by a small pool of their own, and
//   everything that waits for data (stream reads, the relay, files) by a
//   larger one, so that readers waiting for pieces never hold a page back.
// - The request target is kept exactly as it was sent. A cloud-play address
//   carries a whole link in its query, a second "?" included
//   ("/index.php?u=magnet:?xt=..."); the library refuses such a request line,
//   so the line is escaped on the way in and the raw target is put back into
//   the request before any handler sees it.
// - The port is never shared: no SO_REUSEPORT, so a second server (or
//   another program) on the same port makes the bind fail.
// - GET /.well-known/lanzhoubox-site?c=NONCE answers HMAC-SHA-256 of
//   "NONCE:PORT" keyed with the run's identity, so that the box can tell its
//   own site from another program on the port without the identity ever
//   being sent.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "localsite/SiteRun.h"

namespace lzsite {

struct ServerLimits {
  // Threads answering pages, and threads for requests that wait for data.
  size_t pageWorkers = 8;
  size_t streamWorkers = 64;
  // Connections watched at once; past it the longest-idle one is closed.
  size_t maxConnections = 512;
  // A new connection must start its request, and a kept-alive one its next
  // request, within this time.
  std::chrono::milliseconds idle{5000};
  // From a request's first byte until its head has arrived.
  std::chrono::milliseconds headTime{10000};
  // From a request's first byte until its body has arrived.
  std::chrono::milliseconds requestTime{30000};
  size_t maxHeadBytes = 80 * 1024;
  // Bodies: the engine's routes take torrent files, every other form is small.
  size_t maxStreamBody = 16 * 1024 * 1024;
  size_t maxBody = 1 << 20;
  size_t keepAliveRequests = 100;
};

class Reactor;

class SiteServer : public httplib::Server {
 public:
  explicit SiteServer(ServerLimits limits = {});
  ~SiteServer() override;

  const ServerLimits& Limits() const { return m_limits; }
  // The run's identity (any text; empty: the identity route answers 404)
  // and the port the proof names.
  void SetIdentity(std::string identity, int port);

  // Called on a worker with a connection whose next request has arrived
  // whole in `buffered`.
  void Serve(int sock, std::string buffered, size_t served);
  // The proof for a challenge, as the identity route sends it.
  std::string Proof(std::string_view nonce) const;

 private:
  bool process_and_close_socket(socket_t sock) override;

  ServerLimits m_limits;
  std::string m_identity;
  int m_identityPort = 0;
  std::shared_ptr<Reactor> m_reactor;
};

// The identity route's answer (localsite/SiteRun.h).
using lz::IdentityProof;

// A request line with every "?" after the first, every "#" and every blank
// inside the target percent-escaped, so that the library's parser takes it;
// `rawTarget` receives the target as sent. Lines that are not
// "METHOD SP target SP version" come back unchanged.
std::string EscapeRequestLine(const std::string& line, std::string& rawTarget);

// Where a request's head ends and how much body follows, read from the bytes
// received so far. Used by the connection layer and its fuzzer.
struct RequestFrame {
  enum State { kNeedMore, kComplete, kHeadTooLarge, kBodyTooLarge, kBad } state = kNeedMore;
  size_t headEnd = 0;     // offset just past the blank line
  size_t requestEnd = 0;  // offset just past the body, when complete
  std::string method;
  std::string target;
  bool expectContinue = false;
  // Chunked bodies: where the scan goes on, and the body bytes so far.
  size_t chunkScan = 0;
  size_t chunkedBytes = 0;
  bool chunked = false;
  long long contentLength = -1;
};
// Advances `f` over `data` (all bytes of the request so far); the body limit
// follows from the target once the head is in.
void ScanRequest(std::string_view data, const ServerLimits& limits, RequestFrame& f);
// The body limit and pool of a target: the engine's routes and everything
// that streams go to the stream pool.
bool IsStreamTarget(std::string_view target);
size_t BodyLimitFor(std::string_view target, const ServerLimits& limits);

}  // namespace lzsite
