#pragma once
// How the site reads a request: Boost.Beast's parser, fed the bytes as they
// arrive, with stricter rules on top. Refused (the connection then ends):
//   400  a head with a line ended by a bare LF, an obs-folded header line, a
//        Content-Length or Transfer-Encoding given twice (or both), a
//        Transfer-Encoding other than "chunked", a body on GET or HEAD, a
//        target that is not a path, anything Beast refuses;
//   411  POST or PUT with neither Content-Length nor a chunked body;
//   413  a body over the limit of its route (known from its Content-Length,
//        or as soon as the chunks pass it);
//   414  a request target longer than its limit (with an empty body: the
//        box explains an empty error answer itself);
//   431  a head larger than the limit.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "Http.h"

namespace lzsite {

struct ServerLimits {
  // Threads answering pages, and threads for requests that wait for data.
  size_t pageWorkers = 8;
  size_t streamWorkers = 64;
  // Connections held at once; past it the one that has waited longest for
  // its request is closed.
  size_t maxConnections = 512;
  // A new connection must start its request, and a kept-alive one its next
  // request, within this time.
  std::chrono::milliseconds idle{5000};
  // From a request's first byte until its head has arrived.
  std::chrono::milliseconds headTime{10000};
  // From a request's first byte until its body has arrived.
  std::chrono::milliseconds requestTime{30000};
  // A response that the client does not take for this long is dropped.
  std::chrono::milliseconds writeTime{30000};
  size_t maxHeadBytes = 80 * 1024;
  size_t maxTargetBytes = 8192;
  // Bodies: the engine's routes take torrent files, every other form is small.
  size_t maxStreamBody = 16 * 1024 * 1024;
  size_t maxBody = 1 << 20;
  size_t keepAliveRequests = 100;
};

// The body limit and pool of a target: the engine's routes and everything
// that streams go to the stream pool.
bool IsStreamTarget(std::string_view target);
size_t BodyLimitFor(std::string_view target, const ServerLimits& limits);

// One request, read from the bytes of a connection as they come.
class RequestReader {
 public:
  enum class State { kNeedMore, kComplete, kRefused };

  explicit RequestReader(const ServerLimits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads from `data` (every byte received and not yet consumed); returns
  // how many bytes were consumed. The rest (an unfinished head, or what
  // follows a whole request) is to be offered again with more.
  size_t Feed(const char* data, size_t size);

  State state() const { return m_state; }
  // For a refused request: the status to answer and why (Chinese, shown).
  int RefuseStatus() const { return m_refuseStatus; }
  const std::string& RefuseReason() const { return m_refuseReason; }
  // Once the head is in.
  bool HeadDone() const;
  bool ExpectContinue() const;
  bool KeepAlive() const;
  // The request (valid once complete; path and params are not filled in).
  http::Request& Request();

 private:
  class Parser;
  void Refuse(int status, std::string reason);
  bool ScanHead(const char* data, size_t size);

  const ServerLimits& m_limits;
  std::unique_ptr<Parser> m_parser;
  State m_state = State::kNeedMore;
  int m_refuseStatus = 0;
  std::string m_refuseReason;
  size_t m_scanned = 0;  // head bytes checked for line endings and folds
};

}  // namespace lzsite
