#include "SiteServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "RequestGuard.h"
#include "stream/ResponseConnection.h"

namespace lzsite {
namespace {

// A request line longer than this is passed on unescaped; the library then
// answers it with 414.
constexpr size_t kMaxRequestLine = 64 * 1024;
constexpr const char* kIdentityPath = "/.well-known/lanzhoubox-site";

int PollFor(int sock, short events, int timeoutMs) {
  pollfd p{sock, events, 0};
  int r;
  do r = ::poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  return r;
}

void Address(const sockaddr_storage& addr, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

// A buffered socket stream over one request that has arrived whole: it
// reads from what the connection layer received, rewrites the request line,
// and hands back what follows the request (a pipelined next one).
class RawTargetStream final : public httplib::Stream {
 public:
  RawTargetStream(int sock, std::string buffered, int readTimeoutMs, int writeTimeoutMs)
      : m_sock(sock), m_readMs(readTimeoutMs), m_writeMs(writeTimeoutMs), m_buf(std::move(buffered)) {}

  void BeginRequest() {
    m_lineDue = true;
    m_rawTarget.clear();
  }
  const std::string& RawTarget() const { return m_rawTarget; }
  std::string TakeRest() { return m_buf.substr(std::min(m_pos, m_buf.size())); }

  bool is_readable() const override { return m_pos < m_buf.size() || PollFor(m_sock, POLLIN, m_readMs) > 0; }
  bool is_writable() const override { return PollFor(m_sock, POLLOUT, m_writeMs) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (m_lineDue) {
      m_lineDue = false;
      PrepareRequestLine();
    }
    if (m_pos >= m_buf.size() && !Fill()) return -1;
    size_t n = std::min(size, m_buf.size() - m_pos);
    std::memcpy(ptr, m_buf.data() + m_pos, n);
    m_pos += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, ip, port);
  }
  socket_t socket() const override { return m_sock; }

 private:
  // The whole request is buffered; this only runs when the library reads
  // past it, and then waits no longer than the read timeout.
  bool Fill() {
    if (m_pos > 0 && m_pos == m_buf.size()) {
      m_buf.clear();
      m_pos = 0;
    }
    if (PollFor(m_sock, POLLIN, m_readMs) <= 0) return false;
    char chunk[16384];
    ssize_t n;
    do n = ::recv(m_sock, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    m_buf.append(chunk, size_t(n));
    return true;
  }

  void PrepareRequestLine() {
    size_t end = m_buf.find('\n', m_pos);
    if (end == std::string::npos || end - m_pos > kMaxRequestLine) return;
    std::string line = m_buf.substr(m_pos, end + 1 - m_pos);
    std::string escaped = EscapeRequestLine(line, m_rawTarget);
    if (escaped != line) m_buf.replace(m_pos, line.size(), escaped);
    // The whole head, so that a Range header to be ignored is gone before
    // the library reads it (it would answer 416 itself).
    size_t headEnd;
    while ((headEnd = HeadEnd()) == std::string::npos) {
      if (m_buf.size() - m_pos > kMaxRequestLine || !Fill()) return;
    }
    std::string head = m_buf.substr(m_pos, headEnd - m_pos);
    std::string kept = WithoutIgnoredRanges(head);
    if (kept != head) m_buf.replace(m_pos, head.size(), kept);
  }

  // Where the request head that starts at m_pos ends (past its blank line).
  size_t HeadEnd() const {
    size_t crlf = m_buf.find("\r\n\r\n", m_pos);
    size_t lf = m_buf.find("\n\n", m_pos);
    if (crlf != std::string::npos && (lf == std::string::npos || crlf + 2 <= lf)) return crlf + 4;
    return lf == std::string::npos ? lf : lf + 2;
  }

  int m_sock;
  int m_readMs;
  int m_writeMs;
  std::string m_buf;
  size_t m_pos = 0;
  bool m_lineDue = false;
  std::string m_rawTarget;
};

}  // namespace

std::string EscapeRequestLine(const std::string& line, std::string& rawTarget) {
  size_t body = line.size();
  while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
  size_t first = line.find(' ');
  size_t last = line.rfind(' ', body);
  if (first == std::string::npos || last == first || last >= body) return line;
  rawTarget = line.substr(first + 1, last - first - 1);
  std::string target;
  target.reserve(rawTarget.size() + 16);
  bool querySeen = false;
  for (char c : rawTarget) {
    if (c == ' ')
      target += "%20";
    else if (c == '#')
      target += "%23";
    else if (c == '?' && querySeen)
      target += "%3F";
    else
      target += c;
    querySeen = querySeen || c == '?';
  }
  if (target == rawTarget) return line;
  return line.substr(0, first + 1) + target + line.substr(last);
}

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimView(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

constexpr size_t kMaxChunkLine = 1024;

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
  }
}
constexpr size_t kMaxTrailer = 8 * 1024;

// Reads the head: request line and the headers that frame the body.
void ScanHead(std::string_view head, RequestFrame& f) {
  size_t lineEnd = head.find('\n');
  std::string_view line = TrimView(head.substr(0, lineEnd));
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    f.state = RequestFrame::kBad;
    return;
  }
  f.method = std::string(line.substr(0, sp1));
  f.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  bool sawLength = false;
  while (lineEnd != std::string_view::npos && lineEnd + 1 < head.size()) {
    size_t next = head.find('\n', lineEnd + 1);
    std::string_view h = TrimView(head.substr(lineEnd + 1, next == std::string_view::npos ? next : next - lineEnd - 1));
    lineEnd = next;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = h.substr(0, colon), value = TrimView(h.substr(colon + 1));
    if (IEquals(name, "Content-Length")) {
      long long n = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || p != value.data() + value.size() || n < 0 || (sawLength && n != f.contentLength)) {
        f.state = RequestFrame::kBad;
        return;
      }
      sawLength = true;
      f.contentLength = n;
    } else if (IEquals(name, "Transfer-Encoding")) {
      std::string_view last = value.substr(value.rfind(',') == std::string_view::npos ? 0 : value.rfind(',') + 1);
      if (IEquals(TrimView(last), "chunked"))
        f.chunked = true;
      else if (!IEquals(TrimView(value), "identity")) {
        f.state = RequestFrame::kBad;
        return;
      }
    } else if (IEquals(name, "Expect")) {
      f.expectContinue = IEquals(value, "100-continue");
    }
  }
  // Both framings at once is how requests are smuggled past proxies.
  if (f.chunked && sawLength) f.state = RequestFrame::kBad;
}

}  // namespace

bool IsStreamTarget(std::string_view target) {
  for (std::string_view prefix : {"/stream/", "/relay", "/media/", "/download/", "/big", "/subs/", "/play/", "/hls/"})
    if (target.substr(0, prefix.size()) == prefix) return true;
  return false;
}

size_t BodyLimitFor(std::string_view target, const ServerLimits& limits) {
  return target.substr(0, 8) == "/stream/" ? limits.maxStreamBody : limits.maxBody;
}

void ScanRequest(std::string_view data, const ServerLimits& limits, RequestFrame& f) {
  if (f.state != RequestFrame::kNeedMore) return;
  if (f.headEnd == 0) {
    size_t crlf = data.find("\n\r\n"), lf = data.find("\n\n");
    size_t end = std::min(crlf == std::string_view::npos ? crlf : crlf + 3, lf == std::string_view::npos ? lf : lf + 2);
    if (end == std::string_view::npos) {
      if (data.size() > limits.maxHeadBytes) f.state = RequestFrame::kHeadTooLarge;
      return;
    }
    if (end > limits.maxHeadBytes) {
      f.state = RequestFrame::kHeadTooLarge;
      return;
    }
    f.headEnd = end;
    f.chunkScan = end;
    ScanHead(data.substr(0, end), f);
    if (f.state != RequestFrame::kNeedMore) return;
    if (f.contentLength > 0 && size_t(f.contentLength) > BodyLimitFor(f.target, limits)) {
      f.state = RequestFrame::kBodyTooLarge;
      return;
    }
  }
  if (!f.chunked) {
    f.requestEnd = f.headEnd + size_t(std::max(0LL, f.contentLength));
    if (data.size() >= f.requestEnd) f.state = RequestFrame::kComplete;
    return;
  }
  const size_t limit = BodyLimitFor(f.target, limits);
  for (;;) {
    size_t eol = data.find('\n', f.chunkScan);
    if (eol == std::string_view::npos) {
      if (data.size() - f.chunkScan > kMaxChunkLine) f.state = RequestFrame::kBad;
      return;
    }
    if (eol - f.chunkScan > kMaxChunkLine) {
      f.state = RequestFrame::kBad;
      return;
    }
    std::string_view sizeText = TrimView(data.substr(f.chunkScan, eol - f.chunkScan));
    sizeText = TrimView(sizeText.substr(0, sizeText.find(';')));
    unsigned long long size = 0;
    auto [p, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    if (sizeText.empty() || ec != std::errc() || p != sizeText.data() + sizeText.size()) {
      f.state = RequestFrame::kBad;
      return;
    }
    if (size == 0) {
      // The last chunk, then trailer lines up to an empty line.
      size_t pos = eol + 1;
      for (;;) {
        size_t next = data.find('\n', pos);
        if (next == std::string_view::npos) {
          if (data.size() - eol > kMaxTrailer) f.state = RequestFrame::kBad;
          return;
        }
        if (TrimView(data.substr(pos, next - pos)).empty()) {
          f.requestEnd = next + 1;
          f.state = RequestFrame::kComplete;
          return;
        }
        pos = next + 1;
        if (pos - eol > kMaxTrailer) {
          f.state = RequestFrame::kBad;
          return;
        }
      }
    }
    if (size > limit - std::min<size_t>(f.chunkedBytes, limit)) {
      f.state = RequestFrame::kBodyTooLarge;
      return;
    }
    // The chunk's data and its line end must be here before the scan moves on.
    size_t dataEnd = eol + 1 + size_t(size);
    if (data.size() < dataEnd + 1) return;
    size_t after = data[dataEnd] == '\r' ? dataEnd + 1 : dataEnd;
    if (data.size() <= after) return;
    if (data[after] != '\n') {
      f.state = RequestFrame::kBad;
      return;
    }
    f.chunkedBytes += size_t(size);
    f.chunkScan = after + 1;
  }
}

// A fixed set of threads that grows on demand up to its size.
class WorkerPool {
 public:
  explicit WorkerPool(size_t size) : m_size(size) {}
  ~WorkerPool() { Shutdown(); }

  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_jobs.push_back(std::move(job));
    if (m_idle < m_jobs.size() && m_threads.size() < m_size) m_threads.emplace_back([this] { Run(); });
    m_ready.notify_one();
  }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_ready.notify_all();
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
    m_threads.clear();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      --m_idle;
      if (m_jobs.empty()) return;  // stopping, nothing left
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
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

// Watches every connection that is between requests or receiving one, and
// passes each request on to a worker once it has arrived whole.
class Reactor : public std::enable_shared_from_this<Reactor> {
 public:
  Reactor(SiteServer& server, const ServerLimits& limits)
      : m_server(server), m_limits(limits), m_pages(limits.pageWorkers), m_streams(limits.streamWorkers) {}
  ~Reactor() { Stop(); }

  void Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable() || m_stopped) return;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    m_thread = std::thread([this] { Loop(); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopped) return;
      m_stopped = true;
    }
    Wake();
    if (m_thread.joinable()) m_thread.join();
    m_pages.Shutdown();
    m_streams.Shutdown();
    // Connections handed back by the last workers.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& c : m_incoming) Close(c.fd);
    m_incoming.clear();
    if (m_epoll >= 0) ::close(m_epoll);
    if (m_wake >= 0) ::close(m_wake);
    m_epoll = m_wake = -1;
  }

  // Takes a connection; `buffered` holds bytes of its next request already read.
  void Add(int sock, std::string buffered, size_t served) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopped) {
        Close(sock);
        return;
      }
      m_incoming.push_back({sock, std::move(buffered), served});
    }
    Wake();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Incoming {
    int fd;
    std::string buffered;
    size_t served;
  };
  struct Conn {
    std::string buf;
    RequestFrame frame;
    size_t served = 0;
    Clock::time_point since;       // when it began waiting for this request
    Clock::time_point firstByte;   // the request's first byte, when started
    bool started = false;
    bool continueSent = false;
  };

  static void Close(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void Wake() {
    if (m_wake < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
  }

  static void SetBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
  }

  // A short answer the connection layer gives itself, then the connection ends.
  static void Refuse(int fd, int status, const char* reason) {
    std::string text = std::string(reason) + "\n";
    std::string res = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
                      "\r\nConnection: close\r\n\r\n" + text;
    [[maybe_unused]] ssize_t n = ::send(fd, res.data(), res.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Close(fd);
  }

  void Drop(int fd) {
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_conns.erase(fd);
  }

  void Watch(Incoming in) {
    if (m_conns.size() >= m_limits.maxConnections) {
      // Make room by closing the connection that has waited longest for a request.
      auto oldest = m_conns.end();
      for (auto it = m_conns.begin(); it != m_conns.end(); ++it)
        if (!it->second.started && (oldest == m_conns.end() || it->second.since < oldest->second.since)) oldest = it;
      if (oldest == m_conns.end()) {
        Refuse(in.fd, 503, "连接太多");
        return;
      }
      int fd = oldest->first;
      Drop(fd);
      Close(fd);
    }
    SetBlocking(in.fd, false);
    Conn& c = m_conns[in.fd];
    c.buf = std::move(in.buffered);
    c.served = in.served;
    c.since = Clock::now();
    c.started = !c.buf.empty();
    c.firstByte = c.since;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = in.fd;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, in.fd, &ev) != 0) {
      m_conns.erase(in.fd);
      Close(in.fd);
      return;
    }
    if (c.started) Advance(in.fd);
  }

  // Reads what the socket has; false when the connection ended.
  bool Receive(int fd, Conn& c) {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        if (!c.started) {
          c.started = true;
          c.firstByte = Clock::now();
        }
        c.buf.append(chunk, size_t(n));
        // Enough to decide; the rest stays in the socket for the next round.
        if (c.buf.size() > m_limits.maxHeadBytes + m_limits.maxStreamBody + 64 * 1024) return true;
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

  void Advance(int fd) {
    Conn& c = m_conns[fd];
    ScanRequest(c.buf, m_limits, c.frame);
    switch (c.frame.state) {
      case RequestFrame::kNeedMore:
        if (c.frame.headEnd && c.frame.expectContinue && !c.continueSent) {
          // The client waits for this before it sends the body; the
          // library's own answer to the header is then not needed.
          static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
          [[maybe_unused]] ssize_t n = ::send(fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          c.continueSent = true;
          HideExpect(c);
        }
        return;
      case RequestFrame::kHeadTooLarge:
        Drop(fd);
        Refuse(fd, 431, "请求头太大");
        return;
      case RequestFrame::kBodyTooLarge:
        Drop(fd);
        Refuse(fd, 413, "请求内容太大");
        return;
      case RequestFrame::kBad:
        Drop(fd);
        Refuse(fd, 400, "请求格式不对");
        return;
      case RequestFrame::kComplete:
        break;
    }
    if (c.frame.expectContinue && !c.continueSent) HideExpect(c);
    std::string buffered = std::move(c.buf);
    const std::string target = c.frame.target;
    const std::string method = c.frame.method;
    const size_t served = c.served;
    Drop(fd);
    if (method == "GET" && target.rfind(kIdentityPath, 0) == 0) {
      AnswerIdentity(fd, target);
      return;
    }
    SetBlocking(fd, true);
    auto self = shared_from_this();
    auto job = [self, fd, buffered = std::move(buffered), served]() mutable {
      self->m_server.Serve(fd, std::move(buffered), served);
    };
    (IsStreamTarget(target) ? m_streams : m_pages).Post(std::move(job));
  }

  // The whole body is read here, so the library must not answer "100
  // Continue" again: the header's name is changed in place.
  static void HideExpect(Conn& c) {
    std::string_view head(c.buf.data(), c.frame.headEnd);
    for (size_t pos = head.find('\n'); pos != std::string_view::npos; pos = head.find('\n', pos + 1)) {
      if (IEquals(head.substr(pos + 1, 7), "Expect:")) {
        c.buf[pos + 1] = 'X';
        return;
      }
    }
  }

  void AnswerIdentity(int fd, const std::string& target) {
    std::string nonce;
    size_t q = target.find("?c=");
    if (q != std::string::npos) nonce = target.substr(q + 3);
    const std::string proof = m_server.Proof(nonce);
    if (proof.empty() || nonce.empty() || nonce.size() > 256) {
      Refuse(fd, 404, "Not Found");
      return;
    }
    std::string res = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: " +
                      std::to_string(proof.size()) + "\r\nConnection: close\r\n\r\n" + proof;
    [[maybe_unused]] ssize_t n = ::send(fd, res.data(), res.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Close(fd);
  }

  void Sweep() {
    const auto now = Clock::now();
    std::vector<std::pair<int, bool>> late;  // fd, started
    for (auto& [fd, c] : m_conns) {
      if (!c.started) {
        if (now - c.since > m_limits.idle) late.emplace_back(fd, false);
      } else if (now - c.firstByte > (c.frame.headEnd ? m_limits.requestTime : m_limits.headTime)) {
        late.emplace_back(fd, true);
      }
    }
    for (auto [fd, started] : late) {
      Drop(fd);
      if (started)
        Refuse(fd, 408, "请求超时");
      else
        Close(fd);
    }
  }

  void Loop() {
    epoll_event events[64];
    auto lastSweep = Clock::now();
    for (;;) {
      int n = ::epoll_wait(m_epoll, events, 64, 200);
      // The wake-up is taken before the handed-over connections: one handed
      // over after that wakes the next wait at once (taken after them, its
      // wake-up was used up here and it waited for the 200 ms timeout).
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd != m_wake) continue;
        uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(m_wake, &v, sizeof v);
      }
      std::vector<Incoming> incoming;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) break;
        incoming.swap(m_incoming);
      }
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == m_wake) continue;
        auto it = m_conns.find(fd);
        if (it == m_conns.end()) continue;
        if (!Receive(fd, it->second)) {
          Drop(fd);
          Close(fd);
          continue;
        }
        Advance(fd);
      }
      for (auto& in : incoming) Watch(std::move(in));
      if (Clock::now() - lastSweep > std::chrono::milliseconds(200)) {
        Sweep();
        lastSweep = Clock::now();
      }
    }
    for (auto& [fd, c] : m_conns) Close(fd);
    m_conns.clear();
  }

  SiteServer& m_server;
  const ServerLimits m_limits;
  WorkerPool m_pages;
  WorkerPool m_streams;
  std::mutex m_mutex;
  std::vector<Incoming> m_incoming;
  bool m_stopped = false;
  int m_epoll = -1;
  int m_wake = -1;
  std::thread m_thread;
  std::unordered_map<int, Conn> m_conns;  // only the loop's thread touches these
};

namespace {

// The library's queue for accepted sockets: each is handed to the
// connection layer at once, on the accepting thread.
class HandOver final : public httplib::TaskQueue {
 public:
  explicit HandOver(std::function<void()> onShutdown) : m_onShutdown(std::move(onShutdown)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { m_onShutdown(); }

 private:
  std::function<void()> m_onShutdown;
};

}  // namespace

SiteServer::SiteServer(ServerLimits limits) : m_limits(limits) {
  new_task_queue = [this] {
    m_reactor = std::make_shared<Reactor>(*this, m_limits);
    m_reactor->Start();
    return new HandOver([reactor = m_reactor] { reactor->Stop(); });
  };
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, with
  // which a second server could listen on the same port and take half of
  // the requests.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_keep_alive_max_count(m_limits.keepAliveRequests);
  set_read_timeout(5);
  set_write_timeout(30);
  set_payload_max_length(std::max(m_limits.maxBody, m_limits.maxStreamBody));
}

SiteServer::~SiteServer() {
  if (m_reactor) m_reactor->Stop();
}

void SiteServer::SetIdentity(std::string identity, int port) {
  m_identity = std::move(identity);
  m_identityPort = port;
}

std::string SiteServer::Proof(std::string_view nonce) const {
  if (m_identity.empty()) return {};
  return IdentityProof(m_identity, nonce, m_identityPort);
}

bool SiteServer::process_and_close_socket(socket_t sock) {
  if (!m_reactor) {
    ::close(sock);
    return false;
  }
  // A response goes out as its header and then its body: without this the
  // body of a small one (a playlist, a JSON answer) waits for the client's
  // delayed acknowledgement of the header, some 40 ms on a kept-alive connection.
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  m_reactor->Add(sock, {}, 0);
  return true;
}

void SiteServer::Serve(int sock, std::string buffered, size_t served) {
  RawTargetStream strm(sock, std::move(buffered), int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                       int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
  bool closed = false;
  const bool last = served + 1 >= keep_alive_max_count_ || svr_sock_ == INVALID_SOCKET;
  strm.BeginRequest();
  // Handlers with long bodies watch their client through this, and may ask
  // for a reset (see ResponseConnection.h).
  lz::stream::ResponseConnection conn{sock};
  bool ok;
  {
    lz::stream::ScopedResponseConnection current(&conn);
    ok = process_request(strm, last, closed, [&strm](httplib::Request& req) {
      if (!strm.RawTarget().empty()) req.target = strm.RawTarget();
      // Ranges are answered by the handlers themselves, checked against the
      // size they serve; the library would slice any body it is given.
      req.ranges.clear();
    });
  }
  if (conn.reset) {
    // A body that cannot be finished: the client sees a reset, never a
    // clean end of a response that is shorter than it said.
    const linger abort{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(sock);
    return;
  }
  if (ok && !closed && !last && m_reactor) {
    m_reactor->Add(sock, strm.TakeRest(), served + 1);
    return;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace lzsite
