#pragma once
// A small HTTP server on 127.0.0.1 for end-to-end tests. It records each
// request line's target exactly as sent (cpp-httplib 0.11 answers 400 to a
// target with a second "?", which every cloud-play address has) and answers
// every GET with the same small page, or with the page set for its path.
#include <atomic>
#include <mutex>
#include <map>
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

  // The page answered for `path` (the target before any "?").
  void SetPage(const std::string& path, std::string body);

  static std::string DefaultPage();

 private:
  void Serve();
  void Handle(int fd);

  int m_listen = -1;
  int m_port = 0;
  std::string m_body;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<std::thread> m_handlers;  // used by the serving thread only, joined last
  std::mutex m_mutex;
  std::vector<std::string> m_targets;
  std::map<std::string, std::string> m_pages;
};

}  // namespace lz
