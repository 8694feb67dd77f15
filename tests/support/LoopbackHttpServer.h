#pragma once
// The HTTP servers tests start on 127.0.0.1.
//
// LoopbackServer: a cpp-httplib server (or the site's kind, with
// LoopbackServerOf) with the routes a test gives it, running on its own
// thread for the life of the object (header-only, so that every test can
// use it).
//
// LoopbackHttpServer: a small server for end-to-end tests that records each
// request line's target exactly as sent (cpp-httplib 0.11 answers 400 to a
// target with a second "?", which every cloud-play address has) and answers
// every GET with the same small page, or with the page set for its path.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace lz {

// `Server` is httplib::Server or a class derived from it (the site's own).
template <class Server>
class LoopbackServerOf {
 public:
  // `setup` registers the routes and options before the server listens.
  // On a free port, or on `port`; Port() is 0 when binding failed.
  explicit LoopbackServerOf(const std::function<void(Server&)>& setup = {}, int port = 0) {
    if (setup) setup(m_server);
    m_port = port ? (m_server.bind_to_port("127.0.0.1", port) ? port : 0) : m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
      m_port = 0;
      return;
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServerOf() { Stop(); }
  LoopbackServerOf(const LoopbackServerOf&) = delete;
  LoopbackServerOf& operator=(const LoopbackServerOf&) = delete;

  void Stop() {
    if (!m_thread.joinable()) return;
    m_server.stop();
    m_thread.join();
  }
  Server* operator->() { return &m_server; }
  int Port() const { return m_port; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::string Url(const std::string& path) const { return Base() + path; }

 private:
  Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

using LoopbackServer = LoopbackServerOf<httplib::Server>;

// What a server's routes note (targets, parameters), in order; written on
// the server's threads, read on the test's.
class RecordedStrings {
 public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back(std::move(s));
  }
  std::vector<std::string> All() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_items;
};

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
