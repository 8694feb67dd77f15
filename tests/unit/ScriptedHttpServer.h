#pragma once
// A scripted HTTP server on 127.0.0.1 for the page-access tests. It keeps
// every request exactly as received (request line, header lines in their
// order, body) and answers through a handler that writes to the socket
// itself, so tests can also stall, drip or never stop sending.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"

class ScriptedHttpServer {
 public:
  struct Request {
    std::string requestLine;
    std::vector<std::string> headerLines;
    std::string body;
    // Value of the first header named `name` (exact case), empty if none.
    std::string Header(const std::string& name) const {
      for (const auto& l : headerLines)
        if (l.compare(0, name.size() + 1, name + ":") == 0) return l.substr(l.find_first_not_of(' ', name.size() + 1));
      return {};
    }
    int Count(const std::string& name) const {
      int n = 0;
      for (const auto& l : headerLines) n += l.compare(0, name.size() + 1, name + ":") == 0;
      return n;
    }
    // Position of the first line starting with `prefix`, -1 if none.
    int IndexOf(const std::string& prefix) const {
      for (size_t i = 0; i < headerLines.size(); ++i)
        if (headerLines[i].compare(0, prefix.size(), prefix) == 0) return int(i);
      return -1;
    }
  };
  // Writes the answer to fd; `stopping` turns true when the server stops.
  using Handler = std::function<void(int fd, const Request& req, const std::atomic<bool>& stopping)>;

  explicit ScriptedHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_fd = lz::test::ListenLoopback(m_port, 64);
    m_acceptor = std::thread([this] { AcceptLoop(); });
  }

  ~ScriptedHttpServer() {
    m_stopping = true;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_acceptor.join();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : m_workers) t.join();
    for (int fd : m_clients) ::close(fd);
  }

  int Port() const { return m_port; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  int Connections() const { return m_connections; }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

  static bool Write(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }
  // A complete response with Content-Length; `headers` are extra lines,
  // each ending in CR LF.
  static void Respond(int fd, const std::string& status, const std::string& body, const std::string& headers = "") {
    Write(fd, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
                  "Connection: close\r\n\r\n" + body);
  }

 private:
  void AcceptLoop() {
    for (;;) {
      int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      ++m_connections;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_clients.push_back(c);
      m_workers.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int fd) {
    std::string data;
    char buf[4096];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, size_t(n));
    }
    Request req;
    std::string head = data.substr(0, end);
    size_t from = 0;
    bool first = true;
    while (from <= head.size()) {
      size_t e = head.find("\r\n", from);
      std::string line = head.substr(from, e == std::string::npos ? std::string::npos : e - from);
      if (first)
        req.requestLine = line;
      else
        req.headerLines.push_back(line);
      first = false;
      if (e == std::string::npos) break;
      from = e + 2;
    }
    req.body = data.substr(end + 4);
    size_t length = std::strtoul(req.Header("Content-Length").c_str(), nullptr, 10);
    while (req.body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, size_t(n));
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(req);
    }
    m_handler(fd, req, m_stopping);
    ::shutdown(fd, SHUT_WR);
    // Wait for the client to close before releasing the socket.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  Handler m_handler;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_connections{0};
  std::thread m_acceptor;
  mutable std::mutex m_mutex;
  std::vector<int> m_clients;
  std::vector<std::thread> m_workers;
  std::vector<Request> m_requests;
};
