#pragma once
// A cpp-httplib server on 127.0.0.1 and a free port, running on its own
// thread for the life of the object.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

class LoopbackServer {
 public:
  LoopbackServer() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() { Stop(); }
  void Stop() {
    if (!m_thread.joinable()) return;
    m_server.stop();
    m_thread.join();
  }
  httplib::Server* operator->() { return &m_server; }
  int Port() const { return m_port; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};
