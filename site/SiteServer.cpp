/*
 * Serves HTTP/1.1 with one Asio I/O thread and two worker pools. Each Conn is read and parsed on
 * the I/O thread (BeginRequest, ReadMore, Process), then HandOn gives it to a worker, where
 * Dispatch runs the pre-routing handler, the regex routes and the error handler. A body already in
 * hand goes back to the I/O thread for WriteAsync; a streamed body is written by the worker
 * straight to the non-blocking socket with SendAll, and the connection is then returned through
 * Resume. Core holds the loop, the acceptor, the pools, and the connection map and waiting list,
 * which only the I/O thread touches. Call bind_to_port or bind_to_any_port first;
 * listen_after_bind then runs the loop on the calling thread until stop posts StopOnIo.
 */
#include "SiteServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <unordered_map>

#include "stream/ResponseConnection.h"

namespace lzsite {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Conn::HandOn answers this path on the I/O thread itself, before any worker or route sees it.
constexpr const char* kIdentityPath = "/.well-known/lanzhoubox-site";
// Read from a connection at a time; one buffer for the I/O thread.
constexpr size_t kReadBytes = 64 * 1024;
// After a refusal the rest of what the client sends is read and dropped for
// a moment, so that the answer is not lost to a reset.
constexpr std::chrono::milliseconds kLingerTime{1000};
// How many bytes a lingering connection may drain before it is closed early.
constexpr size_t kLingerBytes = 1 << 20;

// A fixed set of threads that grows on demand up to its size.
class WorkerPool {
 public:
  // A size of 0 is taken as 1; threads start lazily in Post, not here.
  explicit WorkerPool(size_t size) : m_size(std::max<size_t>(size, 1)) {}
  ~WorkerPool() { Shutdown(); }

  // A job posted after Shutdown has begun is dropped.
  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_jobs.push_back(std::move(job));
    // A thread is added only when queued jobs outnumber idle threads and the cap allows it; with
    // size 4, one idle thread and two queued jobs start a second thread.
    if (m_idle < m_jobs.size() && m_threads.size() < m_size) m_threads.emplace_back([this] { Run(); });
    m_ready.notify_one();
  }

  // Threads finish every queued job before they exit, because Run leaves only on an empty queue. A
  // second call, as the destructor makes after Run, finds no threads.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_ready.notify_all();
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
    m_threads.clear();
    m_jobs.clear();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      ++m_idle;
      // m_idle counts the threads inside this wait; Post reads it to decide whether to start
      // another.
      m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      --m_idle;
      if (m_jobs.empty()) return;  // stopping, nothing left
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      // The job is destroyed outside the lock, so its captures, such as a connection's shared_ptr,
      // are released without holding m_mutex.
      job = nullptr;
      lock.lock();
    }
  }

  const size_t m_size;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  size_t m_idle = 0;
  bool m_stopping = false;
};

std::string ReasonOf(int status) {
  auto r = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // A code with no listed reason gets "Unknown" in the status line.
  return r.empty() ? std::string("Unknown") : std::string(r);
}

// These statuses (1xx, 204, 304) carry neither a body nor a Content-Length.
bool NoBodyStatus(int status) { return status < 200 || status == 204 || status == 304; }

// Writes all of `iov` on a non-blocking socket, waiting for room at most
// `timeout` at a time; false when the client is gone or does not read.
bool SendAll(int fd, iovec* iov, int count, std::chrono::milliseconds timeout) {
  // The iovec array is changed in place as bytes go out.
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(count);
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{fd, POLLOUT, 0};
      int r;
      // The timeout applies to each wait for room, not to the whole send; a timeout or an error
      // event ends it.
      do r = ::poll(&p, 1, int(timeout.count()));
      while (r < 0 && errno == EINTR);
      if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    size_t left = size_t(n);
    // Example: with lengths {100, 50} and 120 bytes sent, the first entry is skipped and the
    // second is left at offset 20 with 30 bytes.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

class Conn;

// Held through shared_ptrs, which the accept and retry handlers capture, so the Core outlives Asio
// work still pending.
class SiteServer::Core : public std::enable_shared_from_this<SiteServer::Core> {
 public:
  Core(SiteServer& server, const ServerLimits& limits)
      : server(server),
        limits(limits),
        acceptor(io),
        retry(io),
        pages(limits.pageWorkers),
        streams(limits.streamWorkers),
        readBuffer(kReadBytes) {}

  void Accept();
  void Evict();
  void StopOnIo();
  void Run();

  SiteServer& server;
  const ServerLimits limits;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  WorkerPool pages;
  WorkerPool streams;
  // One buffer serves every connection: reads on the I/O thread are synchronous, and each result
  // is copied into that connection's m_pending at once.
  std::vector<char> readBuffer;  // the I/O thread's
  // Everything below: the I/O thread only.
  std::unordered_map<Conn*, std::shared_ptr<Conn>> all;
  // Evict closes from the front; connections that are busy or writing are not in this list.
  std::list<Conn*> waiting;  // connections waiting for (or receiving) a request, oldest first
  bool stopping = false;
  // Set once by stop(); atomic because stop and listen_after_bind may run on other threads.
  std::atomic<bool> stopped{false};
};

// One connection. Between requests and while one arrives it belongs to the
// I/O thread; while a worker answers a request, to that worker.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // kBusy while a worker holds the request, kLingering after a last response; kClosed is final,
  // and the entry points check for it.
  enum class Phase { kReading, kBusy, kWriting, kLingering, kClosed };

  // Errors here are ignored: a socket whose endpoints cannot be read keeps port 0 and an empty
  // address.
  Conn(SiteServer::Core& core, tcp::socket sock) : m_core(core), m_sock(std::move(sock)), m_timer(core.io) {
    boost::system::error_code ec;
    m_sock.non_blocking(true, ec);
    m_sock.set_option(tcp::no_delay(true), ec);
    auto local = m_sock.local_endpoint(ec);
    if (!ec) m_localPort = local.port();
    auto remote = m_sock.remote_endpoint(ec);
    if (!ec) {
      m_remoteAddr = remote.address().to_string();
      m_remotePort = remote.port();
    }
  }

  int Fd() { return m_sock.native_handle(); }
  Phase phase() const { return m_phase; }

  // Waits for the next request (the bytes of it already read are in m_pending).
  void BeginRequest() {
    auto self = shared_from_this();
    // During shutdown a kept connection closes instead of waiting for another request.
    if (m_core.stopping) return Close();
    m_phase = Phase::kReading;
    m_reader = std::make_unique<RequestReader>(m_core.limits);
    m_headSeen = false;
    // Leftover pipelined bytes count as a started request, so they get the shorter head deadline,
    // not the idle one.
    m_started = !m_pending.empty();
    m_since = Clock::now();
    // Added at the back, so the list stays oldest first for Evict.
    m_waitingAt = m_core.waiting.insert(m_core.waiting.end(), this);
    m_inWaiting = true;
    SetDeadline(m_since + (m_started ? m_core.limits.headTime : m_core.limits.idle));
    // Bytes already held may complete or refuse a request before any read.
    if (!m_pending.empty() && !Process()) return;
    ReadMore();
  }

  void Close() {
    // The local reference keeps the object alive to the end, even though erasing it from `all` can
    // drop the last other reference.
    auto self = shared_from_this();
    if (m_phase == Phase::kClosed) return;
    m_phase = Phase::kClosed;
    LeaveWaiting();
    boost::system::error_code ec;
    m_timer.cancel();
    // An orderly close, unlike Reset.
    m_sock.shutdown(tcp::socket::shutdown_both, ec);
    m_sock.close(ec);
    m_core.all.erase(this);
  }

  // Closes abruptly (a reset): a body that cannot be finished never looks
  // like a whole one that ended.
  void Reset() {
    // Lingering on with zero time makes close send a reset instead of a FIN.
    const linger abort{1, 0};
    ::setsockopt(Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    auto self = shared_from_this();
    if (m_phase == Phase::kClosed) return;
    m_phase = Phase::kClosed;
    LeaveWaiting();
    boost::system::error_code ec;
    m_timer.cancel();
    m_sock.close(ec);
    m_core.all.erase(this);
  }

  // Stops what a worker writes: its next write fails.
  void ShutdownForWorker() { ::shutdown(Fd(), SHUT_RDWR); }

  // A response with its body in hand, written here on the I/O thread.
  void WriteAsync(std::string head, std::string body, bool keep) {
    auto self = shared_from_this();
    if (m_phase == Phase::kClosed) return;
    if (m_core.stopping) return Close();
    m_phase = Phase::kWriting;
    LeaveWaiting();
    SetDeadline(Clock::now() + m_core.limits.writeTime);
    // Head and body live in shared_ptrs held by the completion handler, so the buffers outlive the
    // asynchronous write.
    auto h = std::make_shared<std::string>(std::move(head));
    auto b = std::make_shared<std::string>(std::move(body));
    std::vector<asio::const_buffer> bufs{asio::buffer(*h), asio::buffer(*b)};
    asio::async_write(m_sock, bufs, [self, h, b, keep](boost::system::error_code ec, size_t) {
      // If a timeout or Close changed the phase during the write, the late completion does
      // nothing.
      if (self->m_phase != Phase::kWriting) return;
      if (ec) return self->Close();
      if (keep)
        self->BeginRequest();
      else
        self->Linger();
    });
  }

  // After a response a worker wrote.
  void Resume(bool keep, bool reset) {
    if (m_phase == Phase::kClosed) return;
    // A reset asked for by the handler through its ResponseConnection.
    if (reset) return Reset();
    if (!keep || m_core.stopping) return Close();
    BeginRequest();
  }

 private:
  friend class SiteServer::Core;

  // Safe to call twice; the stored iterator is valid only while m_inWaiting is set.
  void LeaveWaiting() {
    if (!m_inWaiting) return;
    m_core.waiting.erase(m_waitingAt);
    m_inWaiting = false;
  }

  // Re-arming cancels the previous wait, whose handler sees operation_aborted and returns.
  void SetDeadline(Clock::time_point at) {
    m_timer.expires_at(at);
    auto self = shared_from_this();
    const Phase phase = m_phase;
    m_timer.async_wait([self, phase](boost::system::error_code ec) {
      // The phase is captured when the deadline is armed, so a deadline set for one phase never
      // acts on a connection that has moved on.
      if (ec || self->m_phase != phase) return;
      self->TimedOut();
    });
  }

  void TimedOut() {
    switch (m_phase) {
      case Phase::kReading:
        // A connection that never started a request is closed without a word.
        if (!m_started) return Close();
        // Bytes arrived but no whole request in time: 408 with Connection: close.
        return Refuse(408, "请求超时");
      case Phase::kWriting:
      case Phase::kLingering:
        return Close();
      // kBusy has no deadline; HandOn cancels the timer.
      default:
        return;
    }
  }

  // Reads what the socket has, then waits for more.
  void ReadMore() {
    auto self = shared_from_this();
    // Reads until the socket is empty, then waits once for readability; the loop also stops as
    // soon as Process hands the request on.
    while (m_phase == Phase::kReading) {
      boost::system::error_code ec;
      size_t n = m_sock.read_some(asio::buffer(m_core.readBuffer), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        m_sock.async_wait(tcp::socket::wait_read, [self](boost::system::error_code ec) {
          if (ec || self->m_phase != Phase::kReading) return;
          self->ReadMore();
        });
        return;
      }
      // Zero bytes means the client closed; any error closes too.
      if (ec || n == 0) return Close();
      if (!m_started) {
        m_started = true;
        m_since = Clock::now();
        // The head deadline counts from the first byte, not from the start of waiting.
        SetDeadline(m_since + m_core.limits.headTime);
      }
      m_pending.append(m_core.readBuffer.data(), n);
      if (!Process()) return;
    }
  }

  // Runs the parser over what has arrived; false when the request left
  // the reading phase (refused or handed on).
  bool Process() {
    // Feed reports how much it took; the rest stays in m_pending for the next pipelined request.
    const size_t used = m_reader->Feed(m_pending.data(), m_pending.size());
    m_pending.erase(0, used);
    switch (m_reader->state()) {
      case RequestReader::State::kNeedMore:
        if (m_reader->HeadDone() && !m_headSeen) {
          m_headSeen = true;
          // Once the head is in, the whole request is bounded by requestTime, counted from its
          // first byte.
          SetDeadline(m_since + m_core.limits.requestTime);
          if (m_reader->ExpectContinue()) {
            // The client waits for this before it sends the body.
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            // Best effort and non-blocking; a failure shows up on the next read or write.
            [[maybe_unused]] ssize_t n = ::send(Fd(), kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          }
        }
        return true;
      case RequestReader::State::kRefused:
        Refuse(m_reader->RefuseStatus(), m_reader->RefuseReason());
        return false;
      case RequestReader::State::kComplete:
        HandOn();
        return false;
    }
    // Keeps every path returning after the three listed states.
    return false;
  }

  void Refuse(int status, const std::string& reason) {
    const std::string text = reason.empty() ? std::string() : reason + "\n";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\nConnection: close\r\n\r\n";
    // keep is false, so after the write the connection lingers and then closes.
    WriteAsync(std::move(head), text, false);
  }

  // After a last response: no more is sent, and what the client still
  // sends is read and dropped for a moment before the connection closes.
  void Linger() {
    m_phase = Phase::kLingering;
    boost::system::error_code ec;
    // Only the sending side closes: the client sees the response end while its own bytes can still
    // be read.
    m_sock.shutdown(tcp::socket::shutdown_send, ec);
    SetDeadline(Clock::now() + kLingerTime);
    Drain();
  }

  void Drain() {
    auto self = shared_from_this();
    while (m_phase == Phase::kLingering) {
      boost::system::error_code ec;
      size_t n = m_sock.read_some(asio::buffer(m_core.readBuffer), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        m_sock.async_wait(tcp::socket::wait_read, [self](boost::system::error_code ec) {
          if (ec || self->m_phase != Phase::kLingering) return;
          self->Drain();
        });
        return;
      }
      m_drained += n;
      // More than 1 MiB drained closes the connection at once; EOF or an error closes it sooner,
      // and the deadline after a second.
      if (ec || n == 0 || m_drained > kLingerBytes) return Close();
    }
  }

  void HandOn();

  SiteServer::Core& m_core;
  tcp::socket m_sock;
  asio::steady_timer m_timer;
  Phase m_phase = Phase::kReading;
  std::string m_pending;
  std::unique_ptr<RequestReader> m_reader;
  bool m_started = false;
  bool m_headSeen = false;
  Clock::time_point m_since;
  std::list<Conn*>::iterator m_waitingAt;
  bool m_inWaiting = false;
  // Requests taken on this connection, counted against keepAliveRequests.
  size_t m_served = 0;
  size_t m_drained = 0;
  int m_localPort = 0;
  std::string m_remoteAddr;
  int m_remotePort = 0;
};

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // An ASCII case-insensitive compare, for header names and the Connection value.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The response's head; `length` is what Content-Length says (when it says).
std::string ResponseHead(const http::Response& res, bool keep, bool chunked, bool sendLength, size_t length) {
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + ReasonOf(res.status) + "\r\n";
  for (const auto& header : res.headers) {
    const std::string& name = header.first;
    // The handler's own framing headers are dropped; this function writes the ones the server
    // actually uses.
    if (SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") || SameName(name, "Connection"))
      continue;
    head += name;
    head += ": ";
    head += header.second;
    head += "\r\n";
  }
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  if (sendLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
  // Keep-alive is implied for HTTP/1.1, so only closing is stated.
  if (!keep) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

bool AsksToClose(const http::Response& res) {
  // A handler that sets "Connection: close" ends the connection after this response.
  return SameName(res.get_header_value("Connection"), "close");
}

}  // namespace

void Conn::HandOn() {
  auto self = shared_from_this();
  // Off the waiting list and with no deadline, a busy connection is neither evicted nor timed out.
  LeaveWaiting();
  m_timer.cancel();
  m_phase = Phase::kBusy;
  // The reader is freed here; BeginRequest builds a fresh one for the next request.
  auto req = std::make_shared<http::Request>(std::move(m_reader->Request()));
  const bool clientKeeps = m_reader->KeepAlive();
  m_reader.reset();
  req->local_port = m_localPort;
  req->remote_addr = m_remoteAddr;
  // The keep decision below counts a request only for HTTP/1.1 clients that asked to keep; with
  // keepAliveRequests 100, requests 1 to 99 keep the connection and the 100th closes it.
  req->remote_port = m_remotePort;
  // HTTP/1.0 clients get one answer per connection (said with "Connection: close").
  const bool keep = clientKeeps && req->version >= 11 && ++m_served < m_core.limits.keepAliveRequests;

  // The identity proof: answered here, it waits for nothing.
  if (req->method == "GET" && req->target.substr(0, req->target.find('?')) == kIdentityPath) {
    std::string nonce;
    // The nonce is everything after the first "?c=", not unescaped; an empty nonce, one over 256
    // bytes, or no identity gives 404.
    const size_t q = req->target.find("?c=");
    if (q != std::string::npos) nonce = req->target.substr(q + 3);
    const std::string proof = m_core.server.Proof(nonce);
    http::Response res;
    if (proof.empty() || nonce.empty() || nonce.size() > 256) {
      res.status = 404;
      res.set_content("Not Found", "text/plain");
    } else {
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      res.set_content(proof, "text/plain");
    }
    std::string head = ResponseHead(res, keep, false, true, res.body.size());
    WriteAsync(std::move(head), std::move(res.body), keep);
    return;
  }

  // Stream targets go to their own pool, so long bodies do not hold the threads that pages need.
  SiteServer::Core& core = m_core;
  // core is captured by reference; Run shuts down both pools before it returns, so no job outlives
  // the loop.
  auto job = [self, req, keep, &core] {
    http::Request& r = *req;
    // The target is parsed on the worker, off the I/O thread.
    http::ParseTarget(r);
    http::Response res;
    const int fd = self->Fd();
    // Handlers with long bodies watch their client through this, and may
    // ask for a reset (see ResponseConnection.h).
    lz::stream::ResponseConnection connection{fd};
    // Scoped: handlers on this thread reach `connection` during Dispatch and during the body
    // writing below.
    lz::stream::ScopedResponseConnection current(&connection);
    core.server.Dispatch(r, res);
    const bool head = r.method == "HEAD";
    // A handler's Connection: close overrides keep-alive for this response.
    bool keepThis = keep && !AsksToClose(res);

    // Nothing to stream: a plain body, a HEAD, or a status without a body. Each of these is
    // written by the I/O thread.
    if (!res.content_provider_ || head || NoBodyStatus(res.status)) {
      const bool sendLength = !NoBodyStatus(res.status);
      // With a provider, as on a HEAD of a streamed response, the declared length is reported: a
      // HEAD of a 5000-byte file says Content-Length: 5000 and sends no body.
      const size_t length = res.content_provider_ || res.content_length_ ? res.content_length_ : res.body.size();
      // The provider never runs here, but its releaser still runs once and is told true.
      if (res.content_provider_resource_releaser_) res.content_provider_resource_releaser_(true);
      // A HEAD of a chunked response names chunked framing for HTTP/1.1 and sends no length and no
      // body.
      if (res.is_chunked_content_provider_ && head) {
        // The length of a chunked body is not known: say nothing of it.
        std::string h = ResponseHead(res, keepThis && r.version >= 11, r.version >= 11, false, 0);
        asio::post(core.io, [self, h = std::move(h), k = keepThis && r.version >= 11]() mutable {
          self->WriteAsync(std::move(h), {}, k);
        });
        return;
      }
      std::string h = ResponseHead(res, keepThis, false, sendLength, length);
      std::string body = head || NoBodyStatus(res.status) ? std::string() : std::move(res.body);
      // Handed to the I/O thread, which owns the socket outside the busy phase.
      asio::post(core.io, [self, h = std::move(h), body = std::move(body), keepThis]() mutable {
        self->WriteAsync(std::move(h), std::move(body), keepThis);
      });
      return;
    }

    // A streamed body: written from here as the provider produces it.
    const bool chunked = res.is_chunked_content_provider_;
    const bool framed = chunked && r.version >= 11;  // an HTTP/1.0 client reads to the close
    // An unframed chunked body ends only when the connection closes.
    if (chunked && !framed) keepThis = false;
    std::string headText = ResponseHead(res, keepThis, framed, !chunked, res.content_length_);
    bool headSent = false, failed = false, finished = false;
    size_t offset = 0;
    const size_t length = res.content_length_;
    const auto timeout = core.limits.writeTime;
    auto send = [&](const char* data, size_t size) -> bool {
      if (failed) return false;
      // A fixed-length body never goes past its length: with length 1000 at offset 900, a write of
      // 300 sends 100 bytes.
      if (!chunked) size = std::min(size, length - offset);
      char sizeLine[24];
      iovec iov[4];
      int n = 0;
      // The head goes out in the same sendmsg as the first data.
      if (!headSent) iov[n++] = {headText.data(), headText.size()};
      if (framed && size > 0) {
        // Example: a 65536-byte chunk gets the size line "10000\r\n".
        int len = std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", size);
        iov[n++] = {sizeLine, size_t(len)};
      }
      if (size > 0) iov[n++] = {const_cast<char*>(data), size};
      if (framed && size > 0) iov[n++] = {const_cast<char*>("\r\n"), 2};
      // An empty write after the head sends nothing and succeeds.
      if (n == 0) return true;
      if (!SendAll(fd, iov, n, timeout)) {
        failed = true;
        return false;
      }
      headSent = true;
      offset += size;
      return true;
    };
    http::DataSink sink;
    sink.write = [&](const char* data, size_t size) { return send(data, size); };
    // Lets a provider stop early once the client has gone.
    sink.is_writable = [&] { return !failed && !lz::stream::ClientGone(connection); };
    sink.done = [&] {
      if (finished || failed) return;
      finished = true;
      if (!framed) {
        // An empty unframed body still needs its head.
        if (!headSent) send(nullptr, 0);
        return;
      }
      iovec iov[2];
      int n = 0;
      if (!headSent) iov[n++] = {headText.data(), headText.size()};
      // The zero-length last chunk ends a framed body.
      iov[n++] = {const_cast<char*>("0\r\n\r\n"), 5};
      if (!SendAll(fd, iov, n, timeout)) failed = true;
      headSent = true;
    };
    try {
      if (chunked) {
        // Chunked providers are called with the offset and length 0 until they call done or fail.
        while (!finished && !failed)
          if (!res.content_provider_(offset, 0, sink)) failed = true;
      } else {
        while (offset < length && !failed && !finished)
          if (!res.content_provider_(offset, length - offset, sink)) failed = true;
        // A provider that stopped short of the declared length counts as failed.
        if (offset < length) failed = true;
      }
    } catch (...) {
      // An exception from a provider counts as a failed body.
      failed = true;
    }
    // The releaser is told whether the body went out whole.
    if (res.content_provider_resource_releaser_) res.content_provider_resource_releaser_(!failed);
    const bool reset = connection.reset;
    // Keep-alive only after a whole, framed body; otherwise the connection closes, or is reset if
    // the handler asked.
    const bool again = keepThis && !failed && (!chunked || framed);
    // Ownership of the connection goes back to the I/O thread.
    asio::post(core.io, [self, again, reset] { self->Resume(again, reset); });
  };
  (IsStreamTarget(req->target) ? m_core.streams : m_core.pages).Post(std::move(job));
}

void SiteServer::Core::Accept() {
  auto self = shared_from_this();
  // Each accept arms the next one; an aborted accept, from a closed acceptor, ends the chain.
  acceptor.async_accept(io, [self](boost::system::error_code ec, tcp::socket sock) {
    if (self->stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors and the like: try again shortly.
      self->retry.expires_after(std::chrono::milliseconds(50));
      self->retry.async_wait([self](boost::system::error_code e) {
        if (!e && !self->stopping) self->Accept();
      });
      return;
    }
    auto conn = std::make_shared<Conn>(*self, std::move(sock));
    // Registered before Evict counts it and before BeginRequest puts it on the waiting list, so it
    // never evicts itself.
    self->all.emplace(conn.get(), conn);
    self->Evict();
    conn->BeginRequest();
    self->Accept();
  });
}

// Past the cap, the connections that have waited longest for their
// request make room.
void SiteServer::Core::Evict() {
  while (all.size() > limits.maxConnections && waiting.size() > 0) waiting.front()->Close();
}

void SiteServer::Core::StopOnIo() {
  stopping = true;
  boost::system::error_code ec;
  acceptor.close(ec);
  retry.cancel();
  // Copied first, because Close erases entries from `all`.
  std::vector<std::shared_ptr<Conn>> conns;
  for (auto& [p, c] : all) conns.push_back(c);
  for (auto& c : conns) {
    // A busy connection's socket belongs to a worker, so it is only shut down; the worker's job
    // later posts Resume, which closes it.
    if (c->phase() == Conn::Phase::kBusy)
      c->ShutdownForWorker();
    else
      c->Close();
  }
  io.stop();
}

void SiteServer::Core::Run() {
  // Blocks the calling thread until StopOnIo stops the loop.
  Accept();
  io.run();
  // Workers still answering find their sockets shut; what they hand back
  // is closed here.
  pages.Shutdown();
  streams.Shutdown();
  // restart and poll run the Resume and WriteAsync handlers the finished jobs posted; with
  // stopping set, these close their connections.
  io.restart();
  io.poll();
  // Walks a copy, because Close erases from `all`.
  for (auto& [p, c] : std::unordered_map<Conn*, std::shared_ptr<Conn>>(all)) c->Close();
  all.clear();
}

SiteServer::SiteServer(ServerLimits limits) : m_limits(limits) {}

SiteServer::~SiteServer() { stop(); }

void SiteServer::SetIdentity(std::string identity, int port) {
  m_identity = std::move(identity);
  m_identityPort = port;
}

// With no identity set there is no proof, and the identity path answers 404.
std::string SiteServer::Proof(std::string_view nonce) const {
  if (m_identity.empty()) return {};
  return IdentityProof(m_identity, nonce, m_identityPort);
}

SiteServer& SiteServer::Add(const char* method, const std::string& pattern, Handler handler) {
  // The regex is compiled once here; routes sit in shared_ptrs so Dispatch can copy the list
  // cheaply.
  auto route = std::make_shared<Route>(Route{method, std::regex(pattern), std::move(handler)});
  std::lock_guard<std::mutex> lock(m_routesMutex);
  m_routes.push_back(std::move(route));
  return *this;
}

SiteServer& SiteServer::Get(const std::string& pattern, Handler handler) { return Add("GET", pattern, std::move(handler)); }
SiteServer& SiteServer::Post(const std::string& pattern, Handler handler) {
  return Add("POST", pattern, std::move(handler));
}
SiteServer& SiteServer::Put(const std::string& pattern, Handler handler) { return Add("PUT", pattern, std::move(handler)); }
void SiteServer::set_pre_routing_handler(HandlerWithResponse handler) { m_preRouting = std::move(handler); }
void SiteServer::set_error_handler(HandlerWithResponse handler) { m_errorHandler = std::move(handler); }

void SiteServer::Dispatch(http::Request& req, http::Response& res) {
  try {
    bool routed = false;
    // A Handled answer from the pre-routing handler skips every route.
    if (m_preRouting && m_preRouting(req, res) == HandlerResponse::Handled) {
      routed = true;
    } else {
      // HEAD is matched against GET routes; the writer drops the body later.
      const std::string method = req.method == "HEAD" ? "GET" : req.method;
      std::vector<std::shared_ptr<const Route>> routes;
      {
        std::lock_guard<std::mutex> lock(m_routesMutex);
        // The list is copied under the lock, so Add while serving never changes the list being
        // walked; a new route is seen by later requests.
        routes = m_routes;
      }
      for (const auto& route : routes) {
        // The first match in registration order wins, and regex_match needs the whole path to
        // match.
        if (route->method != method || !std::regex_match(req.path, req.matches, route->pattern)) continue;
        route->handler(req, res);
        routed = true;
        break;
      }
    }
    // -1 marks a status no handler set.
    if (res.status == -1) res.status = routed ? 200 : 404;
    // The error handler sees every status of 400 or more, including the 404 of an unmatched path.
    if (res.status >= 400 && m_errorHandler) m_errorHandler(req, res);
  } catch (...) {
    // An exception from any handler, the error handler included, replaces the whole response with
    // a plain 500.
    res = http::Response();
    res.status = 500;
    res.set_content("站点出错了\n", "text/plain; charset=utf-8");
  }
  // A status that cannot be written as three digits becomes 500.
  if (res.status < 100 || res.status > 999) res.status = 500;
}

bool SiteServer::bind_to_port(const std::string& host, int port) {
  // A server binds once: a second call returns false, and a failed call leaves no Core, so it can
  // be tried again.
  if (m_core) return false;
  auto core = std::make_shared<Core>(*this, m_limits);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return false;
  const tcp::endpoint at(address, static_cast<unsigned short>(port));
  core->acceptor.open(at.protocol(), ec);
  if (ec) return false;
  // SO_REUSEADDR only: with SO_REUSEPORT a second server could listen on
  // the same port and take half of the requests.
  core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  core->acceptor.bind(at, ec);
  if (ec) return false;
  // Up to 1024 connections may wait in the backlog.
  core->acceptor.listen(1024, ec);
  if (ec) return false;
  m_core = std::move(core);
  return true;
}

int SiteServer::bind_to_any_port(const std::string& host) {
  // Port 0 lets the system choose; the chosen port is read back, and any failure gives -1.
  if (!bind_to_port(host, 0)) return -1;
  boost::system::error_code ec;
  const auto at = m_core->acceptor.local_endpoint(ec);
  return ec ? -1 : at.port();
}

bool SiteServer::listen_after_bind() {
  std::shared_ptr<Core> core = m_core;
  // Runs at most once per server and not after stop; it blocks until the loop ends.
  if (!core || m_everRan.exchange(true) || core->stopped) return false;
  m_running = true;
  core->Run();
  m_running = false;
  return true;
}

bool SiteServer::listen(const std::string& host, int port) {
  return bind_to_port(host, port) && listen_after_bind();
}

void SiteServer::stop() {
  std::shared_ptr<Core> core = m_core;
  // Only the first call acts.
  if (!core || core->stopped.exchange(true)) return;
  if (!m_everRan) {
    // Bound but never served: nothing runs the loop, so the port is let go here.
    boost::system::error_code ec;
    core->acceptor.close(ec);
    return;
  }
  // The stop runs on the I/O thread, where the connection state lives; this call returns without
  // waiting.
  asio::post(core->io, [core] { core->StopOnIo(); });
}

}  // namespace lzsite
