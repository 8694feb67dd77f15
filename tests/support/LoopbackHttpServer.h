#pragma once
// A small HTTP server on 127.0.0.1 for end-to-end tests. It records each
// request line's target exactly as sent (cpp-httplib 0.11 answers 400 to a
// target with a second "?", which every cloud-play address has) and answers
// every GET with the same small page.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lz {

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::string body = DefaultPage());
  ~LoopbackHttpServer();

  int port() const { return m_port; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::vector<std::string> targets();
  bool Received(const std::string& target);
  std::string Dump();

  static std::string DefaultPage();

 private:
  void Serve();
  void Handle(int fd);

  int m_listen = -1;
  int m_port = 0;
  std::string m_body;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_targets;
};

}  // namespace lz
