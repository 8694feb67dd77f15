// The site's connection layer: request framing, slow and idle clients,
// oversized bodies, the identity proof. Against a SiteServer on a free
// loopback port in this process, with raw sockets where a client must
// misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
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

TEST(SiteRequestFrame, FindsWhereEachRequestEndsAndRefusesWhatItMust) {
  ServerLimits limits;
  limits.maxBody = 100;
  limits.maxStreamBody = 1000;
  limits.maxHeadBytes = 200;
  const std::string big(250, 'x');
  struct Case {
    std::string data;
    RequestFrame::State state;
    size_t requestEnd;  // checked when complete; 0: all of `data`
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", RequestFrame::kComplete, 27},
      {"GET / HTTP/1.1\nHost: a\n\n", RequestFrame::kComplete, 24},
      {"GET / HTTP/1.1\r\nHost: a\r\n", RequestFrame::kNeedMore, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next", RequestFrame::kComplete, 27},
      {"POST /book HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", RequestFrame::kNeedMore, 0},
      {"POST /book HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcdeGET", RequestFrame::kComplete, 47},
      {"POST /book HTTP/1.1\r\nContent-Length: 101\r\n\r\n", RequestFrame::kBodyTooLarge, 0},
      // the engine's routes take bigger bodies (torrent files)
      {"POST /stream/open HTTP/1.1\r\nContent-Length: 101\r\n\r\n", RequestFrame::kNeedMore, 0},
      {"POST /book HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", RequestFrame::kBad, 0},
      {"POST /book HTTP/1.1\r\nContent-Length: -1\r\n\r\n", RequestFrame::kBad, 0},
      {"POST /book HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", RequestFrame::kBad, 0},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", RequestFrame::kBad, 0},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", RequestFrame::kComplete, 0},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n", RequestFrame::kComplete, 0},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", RequestFrame::kNeedMore, 0},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", RequestFrame::kBad, 0},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", RequestFrame::kBad, 0},
      // many small chunks add up past the limit
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "5\r\nabcde\r\n";
         return s;
       }(),
       RequestFrame::kBodyTooLarge, 0},
      {"POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", RequestFrame::kBodyTooLarge, 0},
      {"GET / HTTP/1.1\r\nX: " + big + "\r\n", RequestFrame::kHeadTooLarge, 0},
      {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", RequestFrame::kHeadTooLarge, 0},
      {"nonsense\r\n\r\n", RequestFrame::kBad, 0},
  };
  for (const auto& c : cases) {
    RequestFrame f;
    ScanRequest(c.data, limits, f);
    EXPECT_EQ(f.state, c.state) << c.data;
    if (c.state == RequestFrame::kComplete)
      EXPECT_EQ(f.requestEnd, c.requestEnd ? c.requestEnd : c.data.size()) << c.data;
  }
  // Fed a byte at a time, a chunked body is found complete at the same place.
  const std::string chunked = "POST /book HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  RequestFrame f;
  for (size_t n = 1; n <= chunked.size() && f.state == RequestFrame::kNeedMore; ++n)
    ScanRequest(std::string_view(chunked).substr(0, n), limits, f);
  EXPECT_EQ(f.state, RequestFrame::kComplete);
  EXPECT_EQ(f.requestEnd, chunked.size());
  EXPECT_EQ(f.chunkedBytes, 5u);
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
