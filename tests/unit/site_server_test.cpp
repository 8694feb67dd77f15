// The site's server: parsing and refusing requests, slow and idle clients,
// oversized bodies, the identity proof. Against a SiteServer on a free
// loopback port in this process, with raw sockets where a client must
// misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SiteRoutes.h"
#include "SiteServer.h"
#include "localsite/SiteRun.h"

using namespace lzsite;

namespace {

class RunningSite {
 public:
  explicit RunningSite(ServerLimits limits = {}) : m_server(limits), m_site(Config(), "", nullptr) {
    m_site.Install(m_server);
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_server.SetIdentity("secret-of-this-run", m_port);
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RunningSite() {
    m_server.stop();
    m_thread.join();
  }
  int Port() const { return m_port; }
  httplib::Client Client(int readTimeoutS = 20) const {
    httplib::Client c("127.0.0.1", m_port);
    c.set_read_timeout(readTimeoutS);
    c.set_connection_timeout(readTimeoutS);
    return c;
  }

 private:
  static SiteConfig Config() {
    SiteConfig c;
    c.base = "http://127.0.0.1:1";
    c.version = "4.2";
    return c;
  }
  SiteServer m_server;
  Site m_site;
  int m_port = 0;
  std::thread m_thread;
};

int Connect(int port) { return lz::ConnectLoopback(port); }

// Hostile clients below: no memory bomb may take the machine down, and a
// few thousand sockets must be open at once.
#if defined(__SANITIZE_ADDRESS__)
#define LZ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZ_TEST_ASAN 1
#endif
#endif
[[maybe_unused]] const bool kProcessLimits = [] {
#ifndef LZ_TEST_ASAN
  rlimit as{rlim_t(4) << 30, rlim_t(4) << 30};
  ::setrlimit(RLIMIT_AS, &as);
#endif
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  return true;
}();

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// What the server sends until it closes the connection or `ms` pass.
std::string ReadUntilClosed(int fd, int ms) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

}  // namespace

// The parse/refuse decision on bytes, whole or a byte at a time: the same
// either way, and what follows a whole request is left for the next.
TEST(SiteRequestReader, DecidesEachRequestAsItArrives) {
  ServerLimits limits;
  limits.maxBody = 100;
  limits.maxHeadBytes = 4096;
  limits.maxTargetBytes = 1000;
  const std::string big(5000, 'x');
  using S = RequestReader::State;
  struct Case {
    std::string data;
    S state;
    int status;        // when refused
    size_t used;       // when complete: where the request ended (0: at the end of the bytes)
    std::string body;  // when complete
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", S::kComplete, 0, 27, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next", S::kComplete, 0, 27, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\n", S::kNeedMore, 0, 0, ""},
      {"GET /index.php?u=magnet:?xt=1&b=c?d#e HTTP/1.1\r\n\r\n", S::kComplete, 0, 0, ""},
      {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", S::kComplete, 0, 0, ""},
      {"POST /book HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", S::kNeedMore, 0, 0, ""},
      {"POST /book HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcdeGET", S::kComplete, 0, 47, "abcde"},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n", S::kComplete, 0,
       0, "abc"},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", S::kNeedMore, 0, 0, ""},
      // bare LF, folds
      {"GET / HTTP/1.1\nHost: a\n\n", S::kRefused, 400, 0, ""},
      {"GET / HTTP/1.1\r\nHost: a\n\r\n", S::kRefused, 400, 0, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n 2\r\n\r\n", S::kRefused, 400, 0, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n\t2\r\n\r\n", S::kRefused, 400, 0, ""},
      // framing given twice, both framings, other codings
      {"POST /book HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\nabcde", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nContent-Length: -1\r\n\r\n", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", S::kRefused, 400,
       0, ""},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", S::kRefused, 400, 0, ""},
      // bodies on GET and HEAD, bodies of unknown length
      {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", S::kRefused, 400, 0, ""},
      {"HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", S::kRefused, 400, 0, ""},
      {"POST /book HTTP/1.1\r\nHost: a\r\n\r\n", S::kRefused, 411, 0, ""},
      {"PUT /x HTTP/1.1\r\nHost: a\r\n\r\n", S::kRefused, 411, 0, ""},
      // limits: per route, and the head's
      {"POST /book HTTP/1.1\r\nContent-Length: 101\r\n\r\n", S::kRefused, 413, 0, ""},
      {"POST /stream/open HTTP/1.1\r\nContent-Length: 101\r\n\r\n", S::kNeedMore, 0, 0, ""},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n50\r\n" + std::string(80, 'a') + "\r\n50\r\n",
       S::kRefused, 413, 0, ""},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", S::kRefused, 413, 0, ""},
      {"GET / HTTP/1.1\r\nX: " + big + "\r\n", S::kRefused, 431, 0, ""},
      {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", S::kRefused, 431, 0, ""},
      // not a request
      {"nonsense\r\n\r\n", S::kRefused, 400, 0, ""},
      {"GET http://elsewhere/ HTTP/1.1\r\n\r\n", S::kRefused, 400, 0, ""},
      {"GET /" + std::string(1000, 'a') + " HTTP/1.1\r\n\r\n", S::kRefused, 414, 0, ""},
      {"GET /" + std::string(999, 'a') + " HTTP/1.1\r\n\r\n", S::kComplete, 0, 0, ""},
      {"GET / HTTP/2.0\r\n\r\n", S::kRefused, 400, 0, ""},
      {"GET / H\r\n\r\nGET / HTTP/1.1\r\n\r\n", S::kRefused, 400, 0, ""},
  };
  for (const auto& c : cases) {
    for (bool dripped : {false, true}) {
      RequestReader reader(limits);
      std::string pending;
      size_t consumed = 0;
      const size_t step = dripped ? 1 : c.data.size();
      for (size_t at = 0; at < c.data.size() && reader.state() == S::kNeedMore; at += step) {
        pending += c.data.substr(at, step);
        const size_t used = reader.Feed(pending.data(), pending.size());
        pending.erase(0, used);
        consumed += used;
      }
      EXPECT_EQ(reader.state(), c.state) << c.data << (dripped ? " (dripped)" : "");
      if (c.state == S::kRefused) EXPECT_EQ(reader.RefuseStatus(), c.status) << c.data;
      if (c.state == S::kComplete) {
        EXPECT_EQ(consumed, c.used ? c.used : c.data.size()) << c.data;
        EXPECT_EQ(reader.Request().body, c.body) << c.data;
      }
    }
  }
  RequestReader reader(limits);
  const std::string line = "GET /index.php?u=magnet:?xt=1&b=c?d#e HTTP/1.1\r\nHost: a\r\n\r\n";
  reader.Feed(line.data(), line.size());
  http::Request& req = reader.Request();
  EXPECT_EQ(req.target, "/index.php?u=magnet:?xt=1&b=c?d#e");
  http::ParseTarget(req);
  EXPECT_EQ(req.path, "/index.php");
  EXPECT_EQ(req.get_param_value("u"), "magnet:?xt=1");
  EXPECT_EQ(req.get_param_value("b"), "c?d#e");
  EXPECT_EQ(req.get_header_value("host"), "a");
}

// Idle keep-alive connections and clients that send their headers a byte
// at a time hold no worker: while a hundred of them stay connected, pages
// and the pipelined requests of others are answered.
TEST(SiteSlowClients, PagesAnswerWhileManyIdleAndSlowClientsHoldConnections) {
  ServerLimits limits;
  // Long enough that none of the attackers is cut off during the test.
  limits.idle = std::chrono::seconds(120);
  limits.headTime = std::chrono::seconds(120);
  limits.requestTime = std::chrono::seconds(120);
  RunningSite site(limits);
  std::vector<int> attackers;
  for (int i = 0; i < 50; ++i) attackers.push_back(Connect(site.Port()));  // idle
  for (int i = 0; i < 50; ++i) {
    int fd = Connect(site.Port());
    SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");  // never finished
    attackers.push_back(fd);
  }
  // Half a dozen slow bodies to the guestbook, too.
  for (int i = 0; i < 6; ++i) {
    int fd = Connect(site.Port());
    SendAll(fd, "POST /book HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nname=");
    attackers.push_back(fd);
  }
  for (int fd : attackers) ASSERT_GE(fd, 0);
  for (int round = 0; round < 3; ++round) {
    for (int fd : attackers) SendAll(fd, "a");
    auto r = site.Client(10).Get("/");
    ASSERT_TRUE(r) << "round " << round;
    EXPECT_EQ(r->status, 200);
  }
  // Two requests in one write on one connection: both answered, in order.
  int fd = Connect(site.Port());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(site.Port()) + "\r\n";
  SendAll(fd, "GET /bb1.html HTTP/1.1\r\n" + host + "\r\nGET /nothing-here HTTP/1.1\r\n" + host +
                  "Connection: close\r\n\r\n");
  const std::string both = ReadUntilClosed(fd, 10000);
  ::close(fd);
  const size_t first = both.find("HTTP/1.1 200"), second = both.find("HTTP/1.1 404");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  for (int a : attackers) ::close(a);
}

TEST(SiteSlowClients, AHeadThatDoesNotArriveInTimeIsCutOff) {
  ServerLimits limits;
  limits.headTime = std::chrono::milliseconds(500);
  limits.idle = std::chrono::milliseconds(500);
  RunningSite site(limits);
  int slow = Connect(site.Port());
  int idle = Connect(site.Port());
  SendAll(slow, "GET / HTTP/1.1\r\n");
  // Dripping bytes does not extend the time a head may take.
  std::string answer;
  for (int i = 0; i < 100 && answer.empty(); ++i) {
    SendAll(slow, "X");
    answer = ReadUntilClosed(slow, 100);
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
  // An idle connection is closed without a word.
  EXPECT_EQ(ReadUntilClosed(idle, 10000), "");
  pollfd p{idle, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  char c;
  EXPECT_EQ(::recv(idle, &c, 1, 0), 0);
  ::close(slow);
  ::close(idle);
}

// A chunked body is refused once it passes the limit, while it is being
// sent: the server neither reads it whole nor keeps it.
TEST(SiteBodies, AnOversizedChunkedBodyIsRefusedEarly) {
  RunningSite site;
  for (const char* target : {"/book", "/stream/open"}) {
    int fd = Connect(site.Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, std::string("POST ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    size_t sent = 0;
    // Up to 1 GiB; the server ends the connection long before.
    while (sent < (1u << 30) && SendAll(fd, chunk)) {
      sent += 0x10000;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;
    }
    const std::string answer = ReadUntilClosed(fd, 10000);
    ::close(fd);
    EXPECT_LT(sent, 64u << 20) << target;
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << target << ": " << answer;
  }
  // A body within the limit still reaches the route.
  auto r = site.Client().Post("/book", "name=a&msg=b", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_NE(r->status, 413);
}

// Requests that break the rules are refused with their status as soon as
// that is known, and the connection ends; the server goes on answering.
TEST(SiteHostileRequests, AreRefusedAtOnceAndTheConnectionEnds) {
  ServerLimits limits;
  // A refusal that waited for a time limit would show as 408.
  limits.headTime = std::chrono::seconds(120);
  limits.requestTime = std::chrono::seconds(120);
  limits.idle = std::chrono::seconds(120);
  RunningSite site(limits);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(site.Port()) + "\r\n";
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\n" + host.substr(0, host.size() - 2) + "\n\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "X-A: a\r\n b\r\n\r\n", 400},
      {"POST /book HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"POST /book HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST /book HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST /book HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 400},
      {"HEAD / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 400},
      {"POST /book HTTP/1.1\r\n" + host + "\r\nname=a&msg=b", 411},
      {"POST /stream/open HTTP/1.1\r\n" + host + "\r\n", 411},
      {"POST /book HTTP/1.1\r\n" + host + "Content-Length: 1073741824\r\n\r\n", 413},
      {"POST /stream/open HTTP/1.1\r\n" + host + "Content-Length: 1073741824\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(200 * 1024, 'a'), 431},
      {"GET http://127.0.0.1/ HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /index.php?u=" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
  };
  for (const auto& c : cases) {
    const int fd = Connect(site.Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, c.request);
    const std::string answer = ReadUntilClosed(fd, 60000);
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << c.request.substr(0, 120) << " -> "
                                                                              << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  }
  auto r = site.Client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Thousands of slow heads and dozens of dripping clients at once: the
// connections that waited longest make room, no worker is held, and the
// home page and a streamed route go on answering.
TEST(SiteHostileRequests, SlowHeadsByTheThousandHoldNoWorker) {
  ServerLimits limits;
  limits.headTime = std::chrono::seconds(120);
  limits.requestTime = std::chrono::seconds(120);
  limits.idle = std::chrono::seconds(120);
  limits.pageWorkers = 2;
  limits.streamWorkers = 2;
  RunningSite site(limits);
  std::vector<int> slow, dripping;
  for (int i = 0; i < 2000; ++i) {
    const int fd = Connect(site.Port());
    ASSERT_GE(fd, 0) << i;
    SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    slow.push_back(fd);
  }
  for (int i = 0; i < 64; ++i) {
    const int fd = Connect(site.Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, i % 2 ? "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n" : "POST /book HTTP/1.1\r\nContent-Length: 900\r\n\r\n");
    dripping.push_back(fd);
  }
  for (int round = 0; round < 3; ++round) {
    for (int fd : dripping) SendAll(fd, "a");
    auto home = site.Client(60).Get("/");
    ASSERT_TRUE(home) << "round " << round;
    EXPECT_EQ(home->status, 200);
    auto big = site.Client(60).Get("/big?mb=1");
    ASSERT_TRUE(big) << "round " << round;
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(std::to_string(big->body.size()), big->get_header_value("Content-Length"));
    EXPECT_GT(big->body.size(), 900000u);
  }
  for (int fd : slow) ::close(fd);
  for (int fd : dripping) ::close(fd);
}

// HEAD answers the head alone with the body's length; a kept-alive
// connection serves the next request; a streamed body is sent whole.
TEST(SiteResponses, HeadKeepAliveAndStreamedBodies) {
  RunningSite site;
  const int fd = Connect(site.Port());
  ASSERT_GE(fd, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(site.Port()) + "\r\n";
  SendAll(fd, "HEAD /big?mb=1 HTTP/1.1\r\n" + host + "\r\nGET /big?mb=1 HTTP/1.1\r\n" + host +
                  "Connection: close\r\n\r\n");
  const std::string both = ReadUntilClosed(fd, 60000);
  ::close(fd);
  const size_t second = both.find("HTTP/1.1 200", 1);
  ASSERT_EQ(both.rfind("HTTP/1.1 200", 0), 0u) << both.substr(0, 200);
  ASSERT_NE(second, std::string::npos);
  const std::string headAnswer = both.substr(0, second);
  const size_t lengthAt = headAnswer.find("Content-Length: ");
  ASSERT_NE(lengthAt, std::string::npos) << headAnswer;
  const size_t length = std::stoul(headAnswer.substr(lengthAt + 16));
  EXPECT_GT(length, 900000u);
  EXPECT_EQ(headAnswer.substr(headAnswer.find("\r\n\r\n") + 4), "");
  const std::string get = both.substr(second);
  EXPECT_EQ(get.size() - (get.find("\r\n\r\n") + 4), length);
}

TEST(SiteIdentity, TheProofNamesThePortAndNeedsTheSecret) {
  RunningSite site;
  auto r = site.Client().Get("/.well-known/lanzhoubox-site?c=abc123");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, IdentityProof("secret-of-this-run", "abc123", site.Port()));
  EXPECT_NE(r->body, IdentityProof("secret-of-this-run", "abc123", site.Port() + 1));
  EXPECT_NE(r->body, IdentityProof("another secret", "abc123", site.Port()));
  EXPECT_EQ(r->body.size(), 64u);
  EXPECT_EQ(site.Client().Get("/.well-known/lanzhoubox-site")->status, 404);
}
