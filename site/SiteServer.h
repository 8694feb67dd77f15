#pragma once
// The site's HTTP server, on Boost.Asio with Boost.Beast's parser.
//
// - One I/O thread accepts and reads every connection. Each request is
//   parsed once, by RequestReader (RequestParser.h), while it arrives, under
//   time limits (ServerLimits: idle keep-alive, head time, whole-request
//   time); a request that breaks the rules is refused at once and its
//   connection closed. Only a whole request goes to a worker, so idle,
//   slow and dripping clients hold no worker.
// - Past the connection cap, the connection that has waited longest for its
//   request is closed, so that fresh requests (the box's own) still come in.
// - Two worker pools: pages are answered by a small pool of their own, and
//   everything that waits for data (stream reads, the relay, files, media)
//   by a larger one, so that readers waiting for pieces never hold a page
//   back. A response with a body in hand is written by the I/O thread (the
//   worker is free at once); a streamed one (a content provider) is written
//   by its worker as the data comes, and stops when the client goes away.
// - The request target is kept exactly as it was sent: a cloud-play address
//   carries a whole link in its query, a second "?" and a "#" included
//   ("/index.php?u=magnet:?xt=...").
// - Nothing is compressed: the site is on loopback.
// - The port is never shared: no SO_REUSEPORT, so a second server (or
//   another program) on the same port makes the bind fail.
// - GET /.well-known/lanzhoubox-site?c=NONCE answers HMAC-SHA-256 of
//   "NONCE:PORT" keyed with the run's identity, so that the box can tell its
//   own site from another program on the port without the identity ever
//   being sent.
#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "Http.h"
#include "RequestParser.h"
#include "localsite/SiteRun.h"

namespace lzsite {

class SiteServer {
 public:
  using Handler = http::Handler;
  using HandlerResponse = http::HandlerResponse;
  using HandlerWithResponse = http::HandlerWithResponse;

  explicit SiteServer(ServerLimits limits = {});
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  const ServerLimits& Limits() const { return m_limits; }
  // The run's identity (any text; empty: the identity route answers 404)
  // and the port the proof names.
  void SetIdentity(std::string identity, int port);
  // The proof for a challenge, as the identity route sends it.
  std::string Proof(std::string_view nonce) const;

  // Routes: `pattern` is a regular expression matched against the whole
  // decoded path; GET routes answer HEAD too. Routes may be added while
  // the server runs.
  SiteServer& Get(const std::string& pattern, Handler handler);
  SiteServer& Post(const std::string& pattern, Handler handler);
  SiteServer& Put(const std::string& pattern, Handler handler);
  // Runs before routing; Handled: its response is sent as is.
  void set_pre_routing_handler(HandlerWithResponse handler);
  // Runs on every response with a status of 400 or more.
  void set_error_handler(HandlerWithResponse handler);

  // Binding: false / -1 when the address cannot be bound (a taken port).
  bool bind_to_port(const std::string& host, int port);
  int bind_to_any_port(const std::string& host);
  // Serves on the calling thread until stop().
  bool listen_after_bind();
  bool listen(const std::string& host, int port);
  bool is_running() const { return m_running; }
  void stop();

  // Routing and answering one parsed request (on a worker).
  void Dispatch(http::Request& req, http::Response& res);

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  SiteServer& Add(const char* method, const std::string& pattern, Handler handler);

  ServerLimits m_limits;
  std::string m_identity;
  int m_identityPort = 0;
  mutable std::mutex m_routesMutex;
  std::vector<std::shared_ptr<const Route>> m_routes;
  HandlerWithResponse m_preRouting;
  HandlerWithResponse m_errorHandler;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_everRan{false};

 public:
  class Core;

 private:
  std::shared_ptr<Core> m_core;
};

// The identity route's answer (localsite/SiteRun.h).
using lz::IdentityProof;

}  // namespace lzsite
