// The downloader against a loopback server: what it sends, what it writes,
// how it reports progress.
#include "update/Downloader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "support/LoopbackHttpServer.h"
#include "web/PageAccess.h"

namespace lz {
namespace {

// Records every progress call in argument order. In the tests below, index 0 equals the announced
// length, index 1 the bytes received so far, and index 2 the elapsed value. The callback captures
// this object, so the object must outlive the download.
struct Reports {
  std::vector<std::array<int64_t, 4>> calls;
  ProgressCallback Callback() {
    return [this](int64_t t, int64_t r, int64_t e, int64_t x) { calls.push_back({t, r, e, x}); };
  }
};

// A file that cannot be opened reads as "<missing>", so it never compares equal to an expected
// body, not even an empty one.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Each test gets a fresh temporary directory and its own loopback server, and both go away with
// the fixture.
class DownloaderTest : public ::testing::Test {
 protected:
  QTemporaryDir m_dir;
  LoopbackServer m_server;
  // Builds the destination path in the local file-name encoding; the name defaults to out.bin.
  Text Dest(const char* name = "out.bin") { return QFile::encodeName(m_dir.filePath(name)).toStdString(); }
};

TEST_F(DownloaderTest, WritesBodyAndReturnsRawHeaders) {
  std::string body(300000, '\0');
  // Byte i is (i*7 + i/251) mod 256, which includes zero bytes and shifts every 251 bytes, so a
  // lost, doubled or reordered block shows in the file comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  m_server->Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  Reports reports;
  DownloadRequest r = DownloadWithProgress(m_server.Url("/file"), Dest(), reports.Callback());
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentLength, 300000);
  EXPECT_EQ(ReadAll(m_dir.filePath("out.bin")), QByteArray::fromStdString(body));
  // The result holds the raw response head: the status line first and the blank line that ends the
  // headers last.
  EXPECT_TRUE(r.result.starts_with("HTTP/1.1 200 OK\r\n")) << r.result;
  EXPECT_NE(FindNoCase(r.result, "Content-Length: 300000\r\n"), -1);
  EXPECT_TRUE(r.result.ends_with("\r\n\r\n"));
  // The last report must show the whole 300000 bytes, both as the announced length and as
  // received.
  ASSERT_GE(reports.calls.size(), 2u);
  const auto& last = reports.calls.back();
  EXPECT_EQ(last[0], 300000);
  EXPECT_EQ(last[1], 300000);
  EXPECT_GT(last[2], 0);  // elapsed is never 0 once reading began
  EXPECT_EQ(last[3], 0);
  // Counters only grow.
  for (size_t i = 1; i < reports.calls.size(); ++i) EXPECT_GE(reports.calls[i][1], reports.calls[i - 1][1]);
}

TEST_F(DownloaderTest, SendsItsOwnHeaderBlock) {
  httplib::Headers seen;
  std::mutex m;
  m_server->Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    // Copied under the mutex because the handler runs on the server's thread.
    seen = req.headers;
    res.set_content("ok", "text/plain");
  });
  DownloadWithProgress(m_server.Url("/h?q=1"), Dest(), nullptr);
  std::lock_guard lock(m);
  EXPECT_EQ(seen.count("Accept"), 1u);
  EXPECT_EQ(seen.find("Accept")->second,
            "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
            "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*");
  // Referer is expected to be the full request URL, query string included.
  EXPECT_EQ(seen.find("Referer")->second, m_server.Url("/h?q=1"));
  EXPECT_EQ(seen.find("Accept-Language")->second, "zh-cn");
  EXPECT_EQ(seen.find("User-Agent")->second, kDownloadUserAgent);
}

TEST_F(DownloaderTest, ExtraHeadersOverrideDefaultsInAnyCase) {
  std::vector<std::pair<std::string, std::string>> seen;
  std::mutex m;
  m_server->Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    // Kept as a list of pairs so that a header sent twice is counted twice.
    seen.assign(req.headers.begin(), req.headers.end());
    res.set_content("ok", "text/plain");
  });
  DownloadOptions o;
  // Names in mixed case must replace the defaults when matched without regard to case. Exactly one
  // Accept and one Referer must arrive, each carrying the extra value.
  o.extraHeaders = "aCCEPT: text/plain\r\nREFERER: http://elsewhere/\r\n";
  DownloadWithProgress(m_server.Url("/h"), Dest(), nullptr, o);
  std::lock_guard lock(m);
  int accepts = 0, referers = 0;
  for (auto& [k, v] : seen) {
    if (ToLowerAscii(k) == "accept") {
      ++accepts;
      EXPECT_EQ(v, "text/plain");
    }
    if (ToLowerAscii(k) == "referer") {
      ++referers;
      EXPECT_EQ(v, "http://elsewhere/");
    }
  }
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(referers, 1);
}

TEST_F(DownloaderTest, NoContentLengthDownloadsNothing) {
  m_server->Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    // A chunked answer has no Content-Length. The downloader is expected to write no file, leave
    // the result empty and the length at -1, and still report, with zero counts.
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      sink.write("abcdef", 6);
      sink.done();
      return true;
    });
  });
  Reports reports;
  DownloadRequest r = DownloadWithProgress(m_server.Url("/chunked"), Dest(), reports.Callback());
  EXPECT_FALSE(QFile::exists(m_dir.filePath("out.bin")));
  EXPECT_FALSE(r.Complete());
  EXPECT_EQ(r.contentLength, -1);
  EXPECT_EQ(r.result, "");
  ASSERT_GE(reports.calls.size(), 2u);
  EXPECT_EQ(reports.calls.back()[0], 0);
  EXPECT_EQ(reports.calls.back()[1], 0);
}

TEST_F(DownloaderTest, ErrorStatusBodyIsSavedButNotComplete) {
  // The 8-byte body of a 404 is still written to the file, but Complete stays false, so Complete
  // depends on the status and not only on the length.
  m_server->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  DownloadRequest r = DownloadWithProgress(m_server.Url("/missing"), Dest(), nullptr);
  EXPECT_EQ(ReadAll(m_dir.filePath("out.bin")), "not here");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.received, 8);
  EXPECT_FALSE(r.Complete());
}

TEST_F(DownloaderTest, ExistingDestinationIsReplaced) {
  {
    QFile f(m_dir.filePath("out.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The old file is 5000 bytes and the new body only 3, so reading back exactly "new" shows the
    // file was replaced and not overwritten at its start.
    f.write(QByteArray(5000, 'x'));
  }
  m_server->Get("/small",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("new", "text/plain"); });
  EXPECT_TRUE(DownloadWithProgress(m_server.Url("/small"), Dest(), nullptr).Complete());
  EXPECT_EQ(ReadAll(m_dir.filePath("out.bin")), "new");
}

TEST_F(DownloaderTest, HeadersBeyond1024BytesLeaveTheResultEmpty) {
  m_server->Get("/padded", [](const httplib::Request&, httplib::Response& res) {
    // This one header pushes the response head past 1024 bytes. The result then stays empty, yet
    // the body still downloads completely.
    res.set_header("X-Pad", std::string(1100, 'p'));
    res.set_content("body", "text/plain");
  });
  DownloadRequest r = DownloadWithProgress(m_server.Url("/padded"), Dest(), nullptr);
  EXPECT_EQ(r.result, "");
  EXPECT_TRUE(r.Complete());
}

TEST_F(DownloaderTest, EmptyBodyWithLengthMakesEmptyFileAndElapsedIsNotZero) {
  m_server->Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  Reports reports;
  DownloadRequest r = DownloadWithProgress(m_server.Url("/empty"), Dest(), reports.Callback());
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(ReadAll(m_dir.filePath("out.bin")), "");
  // The last elapsed value is expected to be exactly 10, although no body byte had to be read.
  EXPECT_EQ(reports.calls.back()[2], 10);
}

TEST_F(DownloaderTest, TruncatedBodyIsNotComplete) {
  m_server->Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      // Blocks of 10000 go out at offsets 0, 10000, 20000 and 30000, so 40000 of the announced
      // 100000 bytes arrive before the provider gives up.
      if (offset >= 40000) return false;  // the connection drops early
      std::string block(10000, 'z');
      sink.write(block.data(), block.size());
      return true;
    });
  });
  DownloadRequest r = DownloadWithProgress(m_server.Url("/cut"), Dest(), nullptr);
  EXPECT_EQ(r.contentLength, 100000);
  EXPECT_LT(r.received, 100000);
  EXPECT_FALSE(r.Complete());
}

TEST_F(DownloaderTest, CallbackRunsWhileTheBodyArrivesAndEvenWhenNothingConnects) {
  // The rest of the body waits until a report has shown part of it (at
  // most 10 s), so that a busy machine cannot make the report come late.
  std::atomic<bool> reportedMidway{false};
  m_server->Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(50000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0)
        for (int i = 0; i < 1000 && !reportedMidway; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Five blocks of at most 10000 bytes make up the 50000 bytes; the last block is cut to what
      // remains.
      std::string block(std::min<size_t>(10000, 50000 - offset), 'k');
      sink.write(block.data(), block.size());
      return true;
    });
  });
  Reports slow;
  ProgressCallback record = slow.Callback();
  auto callback = [&](int64_t t, int64_t r, int64_t e, int64_t x) {
    record(t, r, e, x);
    // Any report strictly between 0 and 50000 bytes received releases the waiting provider.
    if (r > 0 && r < 50000) reportedMidway = true;
  };
  EXPECT_TRUE(DownloadWithProgress(m_server.Url("/slow"), Dest(), callback).Complete());
  int midway = 0;
  for (auto& c : slow.calls)
    if (c[1] > 0 && c[1] < 50000) ++midway;
  EXPECT_GT(midway, 0);

  Reports refused;
  // Nothing listens on port 1 of the loopback address here. The download must still report at
  // least twice, return status 0 and an empty result, and create no file.
  DownloadRequest r = DownloadWithProgress("http://127.0.0.1:1/x", Dest("none.bin"), refused.Callback());
  EXPECT_GE(refused.calls.size(), 2u);
  EXPECT_EQ(r.result, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(QFile::exists(m_dir.filePath("none.bin")));
}

TEST_F(DownloaderTest, PostSendsBodyWithFormTypeAndLength) {
  std::string body, type;
  m_server->Post("/p", [&](const httplib::Request& req, httplib::Response& res) {
    body = req.body;
    type = req.get_header_value("Content-Type");
    res.set_content("done", "text/plain");
  });
  DownloadOptions o;
  o.method = "POST";
  o.postData = "a=1&b=2";
  EXPECT_TRUE(DownloadWithProgress(m_server.Url("/p"), Dest(), nullptr, o).Complete());
  EXPECT_EQ(body, "a=1&b=2");
  EXPECT_EQ(type, "application/x-www-form-urlencoded");

  DownloadOptions bad;
  bad.method = "PUT";
  DownloadRequest r = DownloadWithProgress(m_server.Url("/p"), Dest("put.bin"), nullptr, bad);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(QFile::exists(m_dir.filePath("put.bin")));
}

TEST_F(DownloaderTest, CookiesSetByADownloadGoToTheSharedStore) {
  std::string cookieSeen;
  m_server->Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "dl=abc; Path=/");
    res.set_content("x", "text/plain");
  });
  m_server->Get("/check", [&](const httplib::Request& req, httplib::Response& res) {
    cookieSeen = req.get_header_value("Cookie");
    res.set_content("ok", "text/plain");
  });
  DownloadRequest r = DownloadWithProgress(m_server.Url("/set"), Dest(), nullptr);
  EXPECT_NE(FindNoCase(r.result, "Set-Cookie: dl=abc"), -1);
  EXPECT_EQ(FetchPageText(m_server.Url("/check")), "ok");
  EXPECT_NE(cookieSeen.find("dl=abc"), std::string::npos) << cookieSeen;
}

TEST_F(DownloaderTest, HttpsChecksTheCertificate) {
  // A server whose certificate nobody vouches for is not talked to.
  const QString key = m_dir.filePath("key.pem"), cert = m_dir.filePath("cert.pem");
  const QString make = QStringLiteral(
                           "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                           "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '%1' -out '%2' "
                           ">/dev/null 2>&1")
                           .arg(key, cert);
  ASSERT_EQ(std::system(make.toLocal8Bit().constData()), 0);
  httplib::SSLServer tls(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
  ASSERT_TRUE(tls.is_valid());
  std::atomic<int> served{0};
  tls.Get("/f", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("secret", "text/plain");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread t([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  DownloadRequest r =
      DownloadWithProgress("https://127.0.0.1:" + std::to_string(port) + "/f", Dest("tls.bin"), nullptr);
  // The server is stopped and its thread joined before the checks, so the thread is never left
  // running.
  tls.stop();
  t.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.Complete());
  // No request reached the handler, so the refusal happened during the handshake.
  EXPECT_EQ(served, 0);
  EXPECT_FALSE(QFile::exists(m_dir.filePath("tls.bin")));
}

TEST_F(DownloaderTest, CancelStopsTheTransfer) {
  m_server->Get("/long", [](const httplib::Request&, httplib::Response& res) {
    // 100000000 bytes are announced at 10000 bytes every 5 ms, so a full transfer would take about
    // 50 s. The first report with received bytes sets the cancel flag.
    res.set_content_provider(100'000'000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::string block(10000, 'l');
      return sink.write(block.data(), block.size());
    });
  });
  std::atomic<bool> cancel{false};
  DownloadOptions o;
  o.cancel = &cancel;
  DownloadRequest r = DownloadWithProgress(
      m_server.Url("/long"), Dest(),
      [&](int64_t, int64_t received, int64_t, int64_t) {
        if (received > 0) cancel = true;
      },
      o);
  EXPECT_FALSE(r.Complete());
  EXPECT_LT(r.received, 100'000'000);
}

TEST_F(DownloaderTest, BoundsEndHostileAnswersInBoundedTime) {
  // Answers that announce a length and then send slowly or never stop.
  auto serve = [this](const char* path, size_t length, size_t piece, int pauseMs) {
    m_server->Get(path, [=](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(length, "application/octet-stream", [=](size_t, size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        std::string block(piece, 'd');
        return sink.write(block.data(), block.size());
      });
    });
  };
  serve("/huge", size_t(1e12), 65536, 1);         // 10^12 bytes announced
  serve("/drip", 1'000'000, 1, 200);              // five bytes a second
  serve("/endless", size_t(1e9), 8192, 5);        // fast enough, but far from done at the deadline
  serve("/nospace", size_t(1) << 60, 65536, 1);   // more than any disk holds
  struct Case {
    const char* path;
    DownloadOptions options;
    // Each case pairs a path and its bounds with the stop reason the download must give.
    DownloadRequest::Stop stop;
  };
  // plain keeps the default options, so any refusal of /nospace comes from the announced 2^60
  // bytes alone.
  DownloadOptions capped, rated, timed, plain;
  // 1<<20 is 1048576 bytes, far below the 10^12 that /huge announces.
  capped.maxBytes = 1 << 20;
  // /drip delivers about 5 bytes a second, well under 1024, and the rate is expected to be judged
  // over 2 s.
  rated.minBytesPerSecond = 1024;
  rated.minRateSeconds = 2;
  timed.deadlineSeconds = 2;
  const Case cases[] = {
      {"/huge", capped, DownloadRequest::Stop::TooLarge},
      {"/drip", rated, DownloadRequest::Stop::TooSlow},
      {"/endless", timed, DownloadRequest::Stop::TooSlow},
      {"/nospace", plain, DownloadRequest::Stop::NoSpace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto began = std::chrono::steady_clock::now();
    DownloadRequest r = DownloadWithProgress(m_server.Url(c.path), Dest("hostile.bin"), nullptr, c.options);
    // Each case must end within 20 s, whatever the server would still send.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_FALSE(r.Complete());
    EXPECT_EQ(r.stop, c.stop);
    // TooSlow cases may already have written part of the body; the other cases must refuse on the
    // announced length, with nothing received and no file created.
    if (c.stop != DownloadRequest::Stop::TooSlow) {
      // Refused before anything was written.
      EXPECT_EQ(r.received, 0);
      EXPECT_FALSE(QFile::exists(m_dir.filePath("hostile.bin")));
    }
    // Removed so that the next case starts without the previous case's file.
    QFile::remove(m_dir.filePath("hostile.bin"));
  }

  // Within the bounds a download completes as before.
  DownloadOptions roomy;
  // The 1<<20-byte body below is exactly maxBytes, so a length equal to the cap is still accepted.
  roomy.maxBytes = 1 << 20;
  roomy.deadlineSeconds = 60;
  roomy.minBytesPerSecond = 1024;
  roomy.minRateSeconds = 30;
  m_server->Get("/small", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 's'), "application/octet-stream");
  });
  DownloadRequest ok = DownloadWithProgress(m_server.Url("/small"), Dest("small.bin"), nullptr, roomy);
  EXPECT_TRUE(ok.Complete());
  EXPECT_EQ(ok.stop, DownloadRequest::Stop::None);
}

}  // namespace
}  // namespace lz
