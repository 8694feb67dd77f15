/*
 * Runs a small HTTP server on a loopback port. The constructor opens a listening socket with a
 * backlog of 64 and starts a serving thread that polls for connections every 50 ms and gives each
 * one a handler thread of its own. A handler reads up to the end of the request head, records the
 * request-line target under the mutex, and answers with either the page set for that target's path
 * or the default body, then closes. The destructor stops the loop and joins the serving thread
 * before the handlers, because only that thread adds to `m_handlers`.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/FreePort.h"

namespace lz {

std::string LoopbackHttpServer::DefaultPage() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>澜舟影视盒</title></head>"
         "<body style=\"font-family:sans-serif;background:#eef6fb;margin:24px\">"
         "<h1 style=\"color:#0b3c7a\">澜舟影视盒 本地站点</h1>"
         "<p>电视直播 · 彩虹模式 · 爱奇艺 · 凤凰视频 · 酷狗音乐 · 在线电台 · 留言</p></body></html>";
}

LoopbackHttpServer::LoopbackHttpServer(std::string body) : m_body(std::move(body)) {
  m_listen = test::ListenLoopback(m_port, 64);
  // When listening fails, no thread starts, and `m_port` is left at 0 by `ListenLoopback`.
  if (m_listen < 0) return;
  m_thread = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  m_stop = true;
  // Joining the serving thread first means `m_handlers` can no longer grow while the loop below
  // walks it.
  if (m_thread.joinable()) m_thread.join();
  for (std::thread& t : m_handlers) t.join();
  if (m_listen >= 0) ::close(m_listen);
}

void LoopbackHttpServer::Serve() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // The 50 ms timeout bounds how long a set `m_stop` waits to be seen.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    // Each connection on its own thread: a browser opens spare connections
    // that send nothing for a while, and they must not hold up the others.
    if (fd >= 0) m_handlers.emplace_back([this, fd] { Handle(fd); });
  }
}

void LoopbackHttpServer::Handle(int fd) {
  // One request per connection; the head is all we need.
  std::string head;
  char buf[4096];
  // A spare connection may stay quiet for a long while before its request.
  int quietMs = 0;
  // The loop ends on a blank line, at 64 KiB of head, on stop, or after 30 s of idle polls (300
  // polls of 100 ms); time spent receiving does not count toward the 30 s.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !m_stop && quietMs < 30000) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0) break;
    if (ready == 0) {
      quietMs += 100;
      continue;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, size_t(n));
  }
  // A head without "\r\n" gives npos here, so the whole head is taken as the line.
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t a = line.find(' ');
  const size_t b = line.rfind(' ');
  std::string body = m_body;
  // The target lies between the first and last space, so "GET /a?b?c HTTP/1.1" gives "/a?b?c". A
  // line with fewer than two spaces is not recorded and gets the default body.
  if (a != std::string::npos && b > a) {
    const std::string target = line.substr(a + 1, b - a - 1);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_targets.push_back(target);
    if (auto page = m_pages.find(target.substr(0, target.find('?'))); page != m_pages.end()) body = page->second;
  }
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  ::close(fd);
}

void LoopbackHttpServer::SetPage(const std::string& path, std::string body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pages[path] = std::move(body);
}

// Returns a copy taken under the lock, so callers can iterate while handlers keep appending.
std::vector<std::string> LoopbackHttpServer::targets() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_targets;
}

bool LoopbackHttpServer::Received(const std::string& target) {
  for (const auto& t : targets())
    if (t == target) return true;
  return false;
}

std::string LoopbackHttpServer::Dump() {
  std::string all;
  for (const auto& t : targets()) all += t + "\n";
  return all;
}

}  // namespace lz
