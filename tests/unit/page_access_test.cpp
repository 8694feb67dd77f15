#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <thread>

#include "ScriptedHttpServer.h"
#include "web/PageAccess.h"

using namespace lz;
using Server = ScriptedHttpServer;

namespace {

const std::string kAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// Answers every request with a short page naming the request target.
Server::Handler Echo() {
  return [](int fd, const Server::Request& r, const std::atomic<bool>&) {
    Server::Respond(fd, "200 OK", "page " + r.requestLine.substr(0, r.requestLine.rfind(' ')));
  };
}

// Limits small enough for a test run, restored after each test.
class PageAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = GetPageAccessSettings();
    SetNoticeHandler(nullptr);
  }
  void TearDown() override {
    SetPageAccessSettings(m_saved);
    SetNoticeHandler(nullptr);
  }
  PageAccessSettings m_saved;
};

}  // namespace

TEST_F(PageAccess, PlainGetComposesTheDefaultBlockAndNormalisesTheAddress) {
  Server server(Echo());
  Text address = "  127.0.0.1:" + std::to_string(server.Port()) + "/a?b=1  ";
  Text headers;
  Text body = 网页_访问(address, 0, "", &headers);

  const Text normalised = "http://127.0.0.1:" + std::to_string(server.Port()) + "/a?b=1";
  EXPECT_EQ(address, normalised);
  EXPECT_EQ(body, "page GET /a?b=1");
  EXPECT_EQ(headers, kAccept + "\r\nReferer: " + normalised + "\r\nAccept-Language: zh-cn\r\n");

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.requestLine, "GET /a?b=1 HTTP/1.1");
  EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(r.Count("Accept"), 1);
  EXPECT_EQ(r.Header("Referer"), normalised);
  // Our lines reach the server in the order of the block.
  int accept = r.IndexOf("Accept: image/gif"), referer = r.IndexOf("Referer: "), lang = r.IndexOf("Accept-Language: ");
  ASSERT_GE(accept, 0);
  EXPECT_LT(accept, referer);
  EXPECT_LT(referer, lang);
  EXPECT_EQ(r.Count("Cookie"), 0);
  EXPECT_EQ(r.Count("Content-Type"), 0);
}

TEST_F(PageAccess, CallerLinesComeFirstAndSuppressDefaultsIgnoringCase) {
  Server server(Echo());
  struct Case {
    Text extra;
    Text expectedBlockTail;  // after the caller's lines
    const char* absentDefault;
  } cases[] = {
      {"accept: text/html\r\n", "Referer: REF\r\nAccept-Language: zh-cn\r\n", "Accept: image/gif"},
      {"X-One: 1\r\nREFERER: http://elsewhere/\r\n", kAccept + "\r\nAccept-Language: zh-cn\r\n", "Referer: REF"},
      {"Accept-language: en\r\n", kAccept + "\r\nReferer: REF\r\n", "Accept-Language: zh-cn"},
  };
  for (const auto& c : cases) {
    Text address = server.Base() + "/x";
    Text block = c.extra;
    网页_访问(address, 0, "", &block);
    Text expected = c.extra + ReplaceAll(c.expectedBlockTail, "REF", address);
    EXPECT_EQ(block, expected) << c.extra;
    const auto r = server.Requests().back();
    for (const Text& line : Split(c.extra, "\r\n"))
      if (!line.empty()) EXPECT_GE(r.IndexOf(line), 0) << line;
    EXPECT_LT(r.IndexOf(ReplaceAll(c.absentDefault, "REF", address)), 0) << c.extra;
  }
  // The lower-case Accept line replaces curl's own Accept as well.
  Text address = server.Base() + "/y";
  Text block = "accept: text/html\r\n";
  网页_访问(address, 0, "", &block);
  auto r = server.Requests().back();
  EXPECT_EQ(r.Count("Accept") + r.Count("accept"), 1);
}

TEST_F(PageAccess, PostSendsDataWithItsHeadersAndEmptyPostSendsNone) {
  Server server(Echo());
  Text address = server.Base() + "/form";
  Text block;
  Text body = 网页_访问(address, 1, "", &block, "a=1&b=%E4");
  EXPECT_EQ(body, "page POST /form");
  EXPECT_EQ(block, kAccept + "\r\nReferer: " + address +
                       "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 9\r\n");
  auto r = server.Requests().back();
  EXPECT_EQ(r.requestLine, "POST /form HTTP/1.1");
  EXPECT_EQ(r.body, "a=1&b=%E4");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Count("Expect"), 0);

  Text empty;
  网页_访问(address, 1, "", &empty);
  EXPECT_EQ(empty, kAccept + "\r\nReferer: " + address + "\r\nAccept-Language: zh-cn\r\n");
  r = server.Requests().back();
  EXPECT_EQ(r.requestLine, "POST /form HTTP/1.1");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Count("Content-Type"), 0);
}

TEST_F(PageAccess, CookieParameterEndsTheBlockAndIsSent) {
  Server server(Echo());
  Text address = server.Base() + "/c";
  Text block;
  网页_访问(address, 0, "", &block, "", "k=v; k2=v2");
  const Text tail = "Cookie: k=v; k2=v2\r\n\r\n";
  ASSERT_GT(block.size(), tail.size());
  EXPECT_EQ(block.substr(block.size() - tail.size()), tail);
  auto r = server.Requests().back();
  EXPECT_EQ(r.Count("Cookie"), 1);
  EXPECT_EQ(r.Header("Cookie"), "k=v; k2=v2");
}

TEST_F(PageAccess, SetCookieIsStoredAndSentWithLaterRequestsToThatHost) {
  Server server([](int fd, const Server::Request& r, const std::atomic<bool>&) {
    if (r.requestLine.find("/login") != std::string::npos)
      Server::Respond(fd, "200 OK", "in", "Set-Cookie: sid=a=b; path=/\r\n");
    else
      Server::Respond(fd, "200 OK", "cookie[" + r.Header("Cookie") + "]");
  });
  EXPECT_EQ(FetchPageText(server.Base() + "/login"), "in");
  EXPECT_EQ(FetchPageText(server.Base() + "/next/page"), "cookie[sid=a=b]");

  // Another host (same port, other name) does not get it.
  Server other(Echo());
  Text address = "http://localhost:" + std::to_string(other.Port()) + "/";
  FetchPageText(address);
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Count("Cookie"), 0);
}

TEST_F(PageAccess, RedirectsAreFollowedWithCookiesAndTheFinalHeadersKept) {
  Server server([](int fd, const Server::Request& r, const std::atomic<bool>&) {
    if (r.requestLine.find("/start") != std::string::npos)
      Server::Respond(fd, "302 Found", "moved", "Location: /final\r\nSet-Cookie: hop=1\r\n");
    else
      Server::Respond(fd, "200 OK", "final cookie=" + r.Header("Cookie"), "X-Final: yes\r\n");
  });
  Text address = server.Base() + "/start";
  Text headers;
  Text body = 网页_访问(address, 0, "", nullptr, "", "", 0, &headers);
  // Cookies are per host, not per port: earlier tests' cookies for
  // 127.0.0.1 may ride along.
  EXPECT_EQ(body.substr(0, 13), "final cookie=");
  EXPECT_NE(body.find("hop=1"), std::string::npos);
  EXPECT_EQ(headers.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(headers.find("X-Final: yes\r\n"), std::string::npos);
  EXPECT_EQ(headers.find("Location:"), std::string::npos);
  EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");
}

TEST_F(PageAccess, ErrorPagesAreReturnedAndMissingResponsesGiveBlankHeaders) {
  Server server([](int fd, const Server::Request& r, const std::atomic<bool>&) {
    if (r.requestLine.find("/long") != std::string::npos)
      Server::Respond(fd, "200 OK", "long", "X-Pad: " + std::string(2100, 'p') + "\r\n");
    else
      Server::Respond(fd, "404 Not Found", "<p>no such page</p>");
  });
  Text address = server.Base() + "/missing";
  Text headers;
  EXPECT_EQ(网页_访问(address, 0, "", nullptr, "", "", 0, &headers), "<p>no such page</p>");
  EXPECT_EQ(headers.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");

  // Headers longer than the 2048-byte buffer come back as 2048 blanks.
  address = server.Base() + "/long";
  EXPECT_EQ(网页_访问(address, 0, "", nullptr, "", "", 0, &headers), "long");
  EXPECT_EQ(headers, std::string(2048, ' '));

  // Nobody listening: empty body, blank headers.
  int port = 0;
  {
    Server gone(Echo());
    port = gone.Port();
  }
  address = "http://127.0.0.1:" + std::to_string(port) + "/";
  headers.clear();
  EXPECT_EQ(网页_访问(address, 0, "", nullptr, "", "", 0, &headers), "");
  EXPECT_EQ(headers, std::string(2048, ' '));
}

TEST_F(PageAccess, ProxyGetsTheAbsoluteAddressAndBlankProxyMeansDirect) {
  Server proxy([](int fd, const Server::Request& r, const std::atomic<bool>&) {
    Server::Respond(fd, "200 OK", "via proxy " + r.requestLine);
  });
  Text address = "http://lanzhou.test/p?q=1";
  EXPECT_EQ(网页_访问(address, 0, "127.0.0.1:" + std::to_string(proxy.Port())),
            "via proxy GET http://lanzhou.test/p?q=1 HTTP/1.1");
  EXPECT_EQ(proxy.Requests().back().Header("Host"), "lanzhou.test");

  Server direct(Echo());
  address = direct.Base() + "/d";
  EXPECT_EQ(网页_访问(address, 0, "   "), "page GET /d");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(PageAccess, BadMethodShowsTheNoticeAndSendsNothing) {
  Server server(Echo());
  struct Shown {
    Text text, title;
    int style = -1;
  };
  std::vector<Shown> shown;
  SetNoticeHandler([&](const Text& text, int style, const Text& title) {
    shown.push_back({text, title, style});
    return 0;
  });
  for (int method : {2, -1}) {
    Text address = server.Base() + "/never";
    Text block = "X: 1\r\n";
    EXPECT_EQ(网页_访问(address, method, "", &block), "");
    EXPECT_EQ(block, "X: 1\r\n");
  }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(ToQString(shown[0].text), QStringLiteral("【网页_访问】命令的第二个【访问方式】参数有误,请返回修改"));
  EXPECT_EQ(ToQString(shown[0].title), QStringLiteral("友情提醒"));
  EXPECT_EQ(shown[0].style, 0x40);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(PageAccess, BodyConversions) {
  Server server([](int fd, const Server::Request& r, const std::atomic<bool>&) {
    if (r.requestLine.find("/utf8") != std::string::npos)
      Server::Respond(fd, "200 OK", "\xE4\xB8\xAD\xE6\x96\x87");  // 中文
    else
      Server::Respond(fd, "200 OK", "\xB9\x71\xB5\xF8");  // 電視 in Big5
  });
  struct Case {
    const char* path;
    int conversion;
    Text expected;
  } cases[] = {
      {"/utf8", 0, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"/utf8", 1, "\xD6\xD0\xCE\xC4"},
      {"/big5", 2, "\xB5\xE7\xCA\xD3"},  // 电视 in GBK
      {"/big5", 7, "\xB9\x71\xB5\xF8"},
  };
  for (const auto& c : cases) {
    Text address = server.Base() + c.path;
    EXPECT_EQ(网页_访问(address, 0, "", nullptr, "", "", c.conversion), c.expected) << c.path << c.conversion;
  }
}

TEST_F(PageAccess, EventsRunDuringTheBodyAndANestedFetchWorks) {
  static int argc = 1;
  static char arg0[] = "page_access_test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication app(argc, argv);

  Server server([](int fd, const Server::Request& r, const std::atomic<bool>&) {
    if (r.requestLine.find("/slow") != std::string::npos) {
      std::string body(8192, 'x');
      Server::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8192\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 8; ++i) {
        Server::Write(fd, body.substr(0, 1024));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
    } else {
      Server::Respond(fd, "200 OK", "inner");
    }
  });
  Text inner;
  QTimer::singleShot(0, [&] { inner = FetchPageText(server.Base() + "/inner"); });
  Text outer = FetchPageText(server.Base() + "/slow");
  EXPECT_EQ(outer, std::string(8192, 'x'));
  EXPECT_EQ(inner, "inner");
}

// A server that accepts and then never answers, or answers a byte at a
// time with long pauses, must not hold the caller forever.
TEST_F(PageAccess, StalledServersAreGivenUp) {
  PageAccessSettings limits;
  limits.stallSeconds = 1;
  limits.minBytesPerSecond = 1;
  SetPageAccessSettings(limits);
  Server server([](int fd, const Server::Request& r, const std::atomic<bool>& stopping) {
    bool drip = r.requestLine.find("/drip") != std::string::npos;
    if (drip) Server::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    while (!stopping) {
      if (drip && !Server::Write(fd, "d")) return;
      for (int i = 0; i < 30 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_EQ(FetchPageText(server.Base() + "/silent"), "");
  Text dripped = FetchPageText(server.Base() + "/drip");
  EXPECT_LE(dripped.size(), 2u);
}

// A body that trickles just fast enough never stalls: the overall deadline
// ends the fetch, with what had arrived.
TEST_F(PageAccess, TricklingBodyEndsAtTheDeadline) {
  PageAccessSettings limits;
  limits.stallSeconds = 1;
  limits.minBytesPerSecond = 1;
  limits.deadlineSeconds = 2;
  SetPageAccessSettings(limits);
  Server server([](int fd, const Server::Request&, const std::atomic<bool>& stopping) {
    Server::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    while (!stopping && Server::Write(fd, "t")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  const auto began = std::chrono::steady_clock::now();
  Text body = FetchPageText(server.Base() + "/trickle");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_GT(body.size(), 5u);
  EXPECT_LT(body.size(), 100u);
  EXPECT_EQ(body.find_first_not_of('t'), std::string::npos);
}

TEST_F(PageAccess, EndlessBodyStopsAtTheCapAndRedirectLoopsEnd) {
  PageAccessSettings limits;
  limits.maxBodyBytes = 1 << 20;
  limits.maxRedirects = 5;
  SetPageAccessSettings(limits);
  Server server([](int fd, const Server::Request& r, const std::atomic<bool>& stopping) {
    if (r.requestLine.find("/loop") != std::string::npos) {
      Server::Respond(fd, "302 Found", "", "Location: /loop\r\n");
      return;
    }
    Server::Write(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    std::string chunk(64 * 1024, 'e');
    while (!stopping && Server::Write(fd, chunk)) {
    }
  });
  Text body = FetchPageText(server.Base() + "/endless");
  EXPECT_EQ(body.size(), size_t(1 << 20));
  EXPECT_EQ(body.find_first_not_of('e'), std::string::npos);

  EXPECT_EQ(FetchPageText(server.Base() + "/loop"), "");
  size_t loops = 0;
  for (const auto& r : server.Requests()) loops += r.requestLine.find("/loop") != std::string::npos;
  EXPECT_EQ(loops, 6u);  // the first request and five redirects
}

TEST_F(PageAccess, ObjectBytesThatAUrlCannotCarryAreEscaped) {
  Server server(Echo());
  Text address = server.Base() + "/a b#c\xD6\xD0";
  EXPECT_EQ(FetchPageText(address), "page GET /a%20b%23c%D6%D0");
}

// https goes over TLS and the server's certificate is checked: a
// self-signed one is refused until it is the trusted certificate.
TEST_F(PageAccess, HttpsChecksTheCertificate) {
  QTemporaryDir dir;
  const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
  if (QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                    "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1", "-addext",
                                    "subjectAltName=IP:127.0.0.1", "-days", "1"}) != 0)
    GTEST_SKIP() << "openssl not available";
  int port = 0;
  {
    ScriptedHttpServer probe(Echo());
    port = probe.Port();
  }
  QProcess tls;
  tls.start("openssl", {"s_server", "-accept", "127.0.0.1:" + QString::number(port), "-cert", cert, "-key", key, "-www",
                        "-quiet"});
  ASSERT_TRUE(tls.waitForStarted());
  const Text address = "https://127.0.0.1:" + std::to_string(port) + "/";
  Text page;
  PageAccessSettings settings;
  settings.trustedCertificates = cert.toStdString();
  for (int i = 0; i < 50 && page.empty(); ++i) {
    SetPageAccessSettings(settings);
    page = FetchPageText(address);
    if (page.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(page.find("s_server"), std::string::npos) << page;
  SetPageAccessSettings(PageAccessSettings{});
  EXPECT_EQ(FetchPageText(address), "");
  tls.kill();
  tls.waitForFinished();
}
