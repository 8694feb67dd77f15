/*
 * Accepts TCP connections on one IPv4 address and serves each on its own detached thread, one
 * request per connection. Serve reads the head up to the blank line, splits out the method, target
 * and headers, reads a body of Content-Length bytes and passes both structs to the handler. It
 * then writes one response with "Connection: close". A counter shared by all threads caps how many
 * connections are served at once.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#include "SitePages.h"

namespace lzsite {
namespace {

// A head that passes 64 KiB before its blank line ends the connection with no answer; a larger
// declared body gets 413.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;
constexpr int kMaxConnections = 256;
// Run raises it before starting a thread, and the thread lowers it after closing its socket.
std::atomic<int> g_connections{0};

bool IEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Any status not listed here gets the reason phrase "Status".
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    default:
      return "Status";
  }
}

// send may write only part of the buffer, so this loops; MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

void Serve(int fd, const HttpServer::Handler& handler) {
  // A recv that waits 30 s fails, and the connection ends without an answer.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string data;
  char buf[16384];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return;
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return;
    data.append(buf, size_t(r));
  }
  HttpRequest req;
  HttpResponse res;
  std::string head = data.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  // The target runs from the first space to the last, so "GET /a b HTTP/1.1" gives "/a b"; a line
  // with one space gets 400, and the handler is not called.
  size_t s1 = line.find(' '), s2 = line.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) {
    res.status = 400;
  } else {
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    req.path = PercentDecode(req.target.substr(0, req.target.find('?')));
    size_t from = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (from < head.size()) {
      size_t e = head.find("\r\n", from);
      if (e == std::string::npos) e = head.size();
      std::string h = head.substr(from, e - from);
      size_t colon = h.find(':');
      if (colon != std::string::npos) {
        size_t v = h.find_first_not_of(' ', colon + 1);
        req.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
      }
      from = e + 2;
    }
    // A missing or non-numeric value parses as 0, so no body is read.
    size_t length = std::strtoul(req.Header("Content-Length").c_str(), nullptr, 10);
    if (length > kMaxBody) {
      res.status = 413;
    } else {
      // Bytes already read past the head start the body; anything past `length` is cut off below.
      req.body = data.substr(headEnd + 4);
      while (req.body.size() < length) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return;
        req.body.append(buf, size_t(r));
      }
      req.body.resize(std::min(req.body.size(), length));
      handler(req, res);
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
  out += "Content-Type: " + res.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n\r\n";
  // A HEAD request gets the headers, with the body's length, but no body.
  if (SendAll(fd, out.data(), out.size()) && req.method != "HEAD") SendAll(fd, res.body.data(), res.body.size());
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return {};
}

HttpServer::~HttpServer() {
  if (m_fd >= 0) ::close(m_fd);
}

bool HttpServer::Bind(const std::string& host, int port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return false;
  int one = 1;
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  // Only a numeric IPv4 address is accepted; a host name fails here.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  return ::listen(m_fd, 128) == 0;
}

void HttpServer::Run(const Handler& handler) {
  for (;;) {
    int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (g_connections.load() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    ++g_connections;
    // The handler is captured by reference, so it must outlive every connection thread.
    std::thread([fd, &handler] {
      Serve(fd, handler);
      ::close(fd);
      --g_connections;
    }).detach();
  }
}

}  // namespace lzsite
