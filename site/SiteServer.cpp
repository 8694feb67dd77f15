#include "SiteServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "RequestGuard.h"

namespace lzsite {
namespace {

// A request line longer than this is passed on unescaped; the library then
// answers it with 414.
constexpr size_t kMaxRequestLine = 64 * 1024;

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

// A buffered socket stream that rewrites the first line of each request.
class RawTargetStream final : public httplib::Stream {
 public:
  RawTargetStream(int sock, int readTimeoutMs, int writeTimeoutMs)
      : m_sock(sock), m_readMs(readTimeoutMs), m_writeMs(writeTimeoutMs) {}

  // Waits up to `seconds` for the next request to begin; false when the
  // peer closed, the wait ran out or the server is stopping.
  bool WaitForRequest(time_t seconds, const std::atomic<socket_t>& serverSocket) {
    if (m_pos < m_buf.size()) return true;
    for (time_t waited = 0; waited < seconds * 1000; waited += 100) {
      if (serverSocket == INVALID_SOCKET) return false;
      int r = PollFor(m_sock, POLLIN, 100);
      if (r < 0) return false;
      if (r > 0) return true;
    }
    return false;
  }

  void BeginRequest() {
    m_lineDue = true;
    m_rawTarget.clear();
  }
  const std::string& RawTarget() const { return m_rawTarget; }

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
  // Appends what the socket has (after waiting up to the read timeout).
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
    size_t end;
    while ((end = m_buf.find('\n', m_pos)) == std::string::npos) {
      if (m_buf.size() - m_pos > kMaxRequestLine || !Fill()) return;
    }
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

SiteServer::SiteServer() {
  new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  set_keep_alive_max_count(100);
  set_keep_alive_timeout(5);
  set_read_timeout(30);
  set_write_timeout(30);
  set_payload_max_length(1 << 20);  // the guestbook is the only form
}

bool SiteServer::process_and_close_socket(socket_t sock) {
  RawTargetStream strm(sock, int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                       int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
  bool ret = false;
  for (size_t count = keep_alive_max_count_;
       count > 0 && svr_sock_ != INVALID_SOCKET && strm.WaitForRequest(keep_alive_timeout_sec_, svr_sock_); --count) {
    bool closed = false;
    strm.BeginRequest();
    ret = process_request(strm, count == 1, closed, [&strm](httplib::Request& req) {
      if (!strm.RawTarget().empty()) req.target = strm.RawTarget();
      // Ranges are answered by the handlers themselves, checked against the
      // size they serve; the library would slice any body it is given.
      req.ranges.clear();
    });
    if (!ret || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace lzsite
