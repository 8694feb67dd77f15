// The box's own site: its server, its routes and its hostile-input cases,
// against a SiteServer on a free loopback port in this process.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ByteRange.h"
#include "CloudPlay.h"
#include "SiteRoutes.h"
#include "SiteServer.h"
#include "text/Gbk.h"

namespace {

using namespace lzsite;

template <class Server>
class Running {
 public:
  template <class Setup>
  explicit Running(Setup setup) {
    // The setup callback runs before binding, so every route is in place before any request can
    // arrive.
    setup(m_server);
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop has to come before join, since listen_after_bind returns only after the server is
  // stopped; joining first would wait forever.
  ~Running() {
    m_server.stop();
    m_thread.join();
  }
  int Port() const { return m_port; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // Each call builds a new client, so separate calls never share a connection; the 60-second read
  // timeout leaves room for the large /big pages.
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", m_port);
    c.set_url_encode(false);  // targets go out exactly as written
    c.set_read_timeout(60);
    return c;
  }

 private:
  // m_server is declared before m_thread, and the destructor joins the thread before any member is
  // destroyed, so the thread never sees a destroyed server.
  Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

// A failed result yields an empty string, so the callers' find checks fail instead of
// dereferencing nothing; GBK bytes that do not decode are dropped.
std::string Utf8(const httplib::Result& r) { return r ? lz::GbkToUtf8(r->body, lz::GbkInvalid::Drop) : std::string(); }

class SiteTest : public ::testing::Test {
 protected:
  // The initialiser order follows the declaration order: m_media gets a per-process name, the
  // comma operator creates the directory before Site receives its path, m_log already exists when
  // its address is passed, and m_server comes last so Install sees a fully built site.
  SiteTest()
      : m_media(std::filesystem::temp_directory_path() / ("lz-site-media-" + std::to_string(::getpid()))),
        m_site(MakeConfig(), (std::filesystem::create_directories(m_media), m_media.string()), &m_log),
        m_server([this](SiteServer& s) { m_site.Install(s); }) {
    // The 20-byte file is what the range cases measure against: its size is 20 and its last index
    // is 19.
    std::ofstream(m_media / "a.mp4", std::ios::binary) << "0123456789abcdefghij";
  }
  ~SiteTest() override { std::filesystem::remove_all(m_media); }

  // MakeConfig is static because it runs inside the member initialiser list, before the object
  // exists.
  static SiteConfig MakeConfig() {
    SiteConfig c;
    c.base = "http://127.0.0.1:1";
    c.version = "4.2";
    return c;
  }
  // Returns a copy of everything the site has logged so far, read under m_logMutex.
  std::string LogText() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log.str();
  }

  std::filesystem::path m_media;
  std::mutex m_logMutex;
  std::ostringstream m_log;
  Site m_site;
  Running<SiteServer> m_server;
};

// The link holds a second '?' and several '&'. With URL encoding off, the target reaches the
// server unchanged, and both the page and the log line must carry the whole link, not a cut at the
// first separator.
TEST_F(SiteTest, CloudPlayAddressArrivesWholeWithSecondQuestionMarkAndIsLoggedRaw) {
  const std::string link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a&tr=http://t/ann?k=1";
  auto c = m_server.Client();
  auto r = c.Get("/index.php?u=" + link);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(Utf8(r).find(JsString(link)), std::string::npos);
  EXPECT_NE(LogText().find("GET /index.php?u=" + link + "\n"), std::string::npos);
  // Several requests over one kept-alive connection.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Get("/bb1.html")->status, 200);
}

TEST_F(SiteTest, GuestbookTakesAGbkFormAndShowsItEscaped) {
  auto c = m_server.Client();
  // "你好 <b>" as GBK, form-encoded, with the secret the form page holds
  const std::string form = Utf8(c.Get("/book"));
  const std::string key = "name=\"token\" value=\"";
  const size_t at = form.find(key);
  ASSERT_NE(at, std::string::npos);
  // The token runs from just after the key to the next double quote, so its length is that quote's
  // position minus the start.
  const std::string token = form.substr(at + key.size(), form.find('"', at + key.size()) - at - key.size());
  auto posted =
      c.Post("/book", "token=" + token + "&name=x&msg=%C4%E3%BA%C3+%3Cb%3E", "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 303);
  const std::string page = Utf8(c.Get("/book"));
  EXPECT_NE(page.find("你好 &lt;b&gt;"), std::string::npos);
  // A POST to a path with no route gets 404.
  EXPECT_EQ(c.Post("/elsewhere", "a=1", "application/x-www-form-urlencoded")->status, 404);
}

// A list page is built whole: however many rows a request asks for, it
// gets at most 20,000.
TEST_F(SiteTest, ListPagesHaveAtMostTwentyThousandRows) {
  auto r = m_server.Client().Get("/frank.php?rand_url&rows=100000000");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  size_t rows = 0;
  // Counts every occurrence of the play link; ++at moves past each match so the same offset is
  // never counted twice.
  for (size_t at = 0; (at = r->body.find("frank.php?play=", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 20000u);
}

// Each long path is tried twice: once through Site::Handle directly, which skips the server's
// target limit, and once over HTTP, where the target is too long.
TEST_F(SiteTest, LongChannelAndPortalPathsAreAnsweredNotFatal) {
  for (const std::string& path :
       {"/tv/" + std::string(30000, 'a') + ".html", "/portal/" + std::string(40000, 'b') + ".html"}) {
    // Straight into the routes ...
    lzsite::http::Request req;
    req.method = "GET";
    req.target = path;
    req.set_header("Host", "127.0.0.1:1");
    lzsite::http::Response res;
    m_site.Handle(req, res);
    // Called directly, a route may either find the page or not, but it must return a status rather
    // than fail.
    EXPECT_TRUE(res.status == 404 || res.status == 200) << res.status;
    // ... and through the server, which refuses a target that long (414)
    // and goes on answering afterwards.
    auto r = m_server.Client().Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 414);
  }
  // After the 414 refusals, an ordinary channel page still returns 200.
  EXPECT_EQ(m_server.Client().Get("/tv/qyzx1.html")->status, 200);
  lzsite::http::Request req;
  req.method = "GET";
  req.target = "/portal/" + std::string(40000, 'b') + ".html";
  req.set_header("Host", "127.0.0.1:1");
  lzsite::http::Response res;
  m_site.Handle(req, res);
  EXPECT_EQ(res.status, 200);  // a portal code page, however long the code
}

// Each refused path tries to reach something other than a plain visible file name: an escaped NUL
// that cuts the name, an encoded slash or dot-dot, a leading dot, or an empty name.
TEST_F(SiteTest, MediaNameCutByAnEscapedZeroByteIsNotServed) {
  auto c = m_server.Client();
  EXPECT_EQ(c.Get("/media/a.mp4")->body, "0123456789abcdefghij");
  for (const char* path :
       {"/media/a.mp4%00.txt", "/media/a.mp4%00", "/media/..%2Fa.mp4", "/media/%2e%2e/x", "/media/.a.mp4", "/media/"})
    EXPECT_EQ(c.Get(path)->status, 404) << path;
}

TEST_F(SiteTest, MediaRangesAreAnsweredAgainstTheFileSize) {
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/20"}, {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-2", 206, "ij", "bytes 18-19/20"},  {"bytes=10-999", 206, "abcdefghij", "bytes 10-19/20"},
      {"bytes=20-", 416, "", "bytes */20"},       {"bytes=0-1,4-5", 200, "0123456789abcdefghij", ""},
  };
  auto c = m_server.Client();
  for (const auto& k : cases) {
    auto r = c.Get("/media/a.mp4", {{"Range", k.range}});
    ASSERT_TRUE(r) << k.range;
    EXPECT_EQ(r->status, k.status) << k.range;
    EXPECT_EQ(r->body, k.body) << k.range;
    EXPECT_EQ(r->get_header_value("Content-Range"), k.contentRange) << k.range;
  }
}

// Reversed, unparseable or non-bytes headers fall back to the whole file; a suffix longer than the
// file covers all of it (0-9 of 10); a zero suffix, a start at or past the end, an empty file, or
// a start at the largest uint64 are unsatisfiable.
TEST(SiteByteRange, ResolvesSingleRangesAndRefusesWhatLiesPastTheEnd) {
  struct Case {
    const char* header;
    std::uint64_t size;
    ByteRange::Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"", 10, ByteRange::kWhole, 0, 9},
      {"bytes=2-4", 10, ByteRange::kPart, 2, 4},
      {"bytes=-3", 10, ByteRange::kPart, 7, 9},
      {"bytes=-30", 10, ByteRange::kPart, 0, 9},
      {"bytes=-0", 10, ByteRange::kUnsatisfiable},
      {"bytes=10-", 10, ByteRange::kUnsatisfiable},
      {"bytes=4-2", 10, ByteRange::kWhole, 0, 9},
      {"bytes=x-2", 10, ByteRange::kWhole, 0, 9},
      {"items=1-2", 10, ByteRange::kWhole, 0, 9},
      {"bytes=0-", 0, ByteRange::kUnsatisfiable},
      {"bytes=18446744073709551615-", 10, ByteRange::kUnsatisfiable},
  };
  for (const auto& c : cases) {
    ByteRange r = ResolveRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // first and last are compared only for satisfiable results; the unsatisfiable cases leave them
    // at zero.
    if (r.kind != ByteRange::kUnsatisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

// Reads the resident set size in KiB from the "VmRSS:" line; stol skips the padding and stops at
// the unit. Returns 0 when the line is missing.
long ResidentKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_F(SiteTest, BigPagesAreMadeAsTheyAreSentAndNotKept) {
  auto c = m_server.Client();
  auto small = c.Get("/big?mb=1");
  ASSERT_TRUE(small);
  // The 1 MB page must be within 200 bytes of a million and end with the 16 bytes of the closing
  // tags plus CRLF.
  EXPECT_NEAR(double(small->body.size()), 1e6, 200);
  EXPECT_EQ(small->body.rfind("</body></html>\r\n"), small->body.size() - 16);
  const long before = ResidentKiB();
  // 40 + 50 + 60 + 70 + 80 adds up to the 300 MB that keeping every page would hold.
  for (int mb : {40, 50, 60, 70, 80}) {
    size_t received = 0;
    // The receiver counts bytes without storing them, so the client's own memory stays flat and
    // any growth in ResidentKiB comes from the server.
    auto r = c.Get("/big?mb=" + std::to_string(mb), [&](const char*, size_t n) {
      received += n;
      return true;
    });
    ASSERT_TRUE(r);
    EXPECT_NEAR(double(received), mb * 1e6, 200);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // Keeping each size would hold 300 MB now. (AddressSanitizer holds freed
  // memory back on purpose, so the figure means nothing there.)
  EXPECT_LT(ResidentKiB() - before, 64 * 1024);
#else
  (void)before;
#endif
}

// An upstream for the relay: the same 4000 bytes from a server that honours
// Range and from one that ignores it (a SiteServer leaves ranges to its
// handlers, and this one ignores them).
std::string Payload() {
  // Letter i is (i*7)%26 steps past 'a', so the bytes cycle through all 26 letters and most offset
  // mistakes change the body.
  std::string s;
  for (int i = 0; i < 4000; ++i) s += char('a' + i * 7 % 26);
  return s;
}

TEST_F(SiteTest, RelayPassesBytesAndRangesOnWhetherTheUpstreamHonoursRangeOrNot) {
  const std::string payload = Payload();
  // payload is declared before upstream, so it outlives the upstream server whose handlers capture
  // it by reference.
  Running<SiteServer> upstream([&](SiteServer& s) {
    s.Get("/plain.webm", [&](const lzsite::http::Request&, lzsite::http::Response& res) {
      res.set_content(payload, "video/webm");
      res.status = 200;
    });
    s.Get("/chunked.webm", [&](const lzsite::http::Request&, lzsite::http::Response& res) {
      res.status = 200;
      // offset is the count of bytes already sent; the provider writes up to 1000 at a time and
      // calls done at the end, so no length is known in advance.
      res.set_chunked_content_provider("video/webm", [&](size_t offset, lzsite::http::DataSink& sink) {
        if (offset >= payload.size()) {
          sink.done();
          return true;
        }
        return sink.write(payload.data() + offset, std::min<size_t>(1000, payload.size() - offset));
      });
    });
    s.Get("/ranged.webm", [&](const lzsite::http::Request& req, lzsite::http::Response& res) {
      // A missing or unusable Range resolves to the whole payload (first 0, length 4000), which is
      // served with 200.
      ByteRange r = ResolveRange(req.get_header_value("Range"), payload.size());
      res.set_header("Accept-Ranges", "bytes");
      if (r.kind == ByteRange::kPart) {
        res.status = 206;
        res.set_header("Content-Range", ContentRange(r, payload.size()));
      }
      res.body = payload.substr(r.first, r.Length());
      res.set_header("Content-Type", "video/webm");
    });
  });
  auto c = m_server.Client();
  // plain.webm ignores Range and ranged.webm honours it; the relay must return the same 200, 206
  // and 416 answers from either.
  for (const char* file : {"/plain.webm", "/ranged.webm"}) {
    const std::string relay = "/relay?u=" + upstream.Base() + file;
    auto whole = c.Get(relay);
    ASSERT_TRUE(whole) << file << " " << httplib::to_string(whole.error());
    EXPECT_EQ(whole->status, 200) << file;
    EXPECT_EQ(whole->body, payload) << file;
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/webm");
    auto part = c.Get(relay, {{"Range", "bytes=3000-3099"}});
    ASSERT_TRUE(part) << file << " " << httplib::to_string(part.error());
    EXPECT_EQ(part->status, 206) << file;
    EXPECT_EQ(part->body, payload.substr(3000, 100)) << file;
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 3000-3099/4000") << file;
    // 4000 is the payload size, so this range starts past the last byte.
    EXPECT_EQ(c.Get(relay, {{"Range", "bytes=4000-"}})->status, 416) << file;
  }
  // No length known up front: passed on as it comes, ranges not offered.
  auto chunked = c.Get("/relay?u=" + upstream.Base() + "/chunked.webm", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 200);
  EXPECT_EQ(chunked->body, payload);
  EXPECT_EQ(c.Get("/relay?u=" + upstream.Base() + "/missing.webm")->status, 404);
  // A file URL, a gopher URL, and a request with no u are all refused with 400 and the same
  // message.
  for (const char* refused : {"/relay?u=file:///etc/passwd", "/relay?u=gopher://127.0.0.1/", "/relay"}) {
    auto r = c.Get(refused);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << refused;
    EXPECT_NE(Utf8(r).find("只能转发"), std::string::npos);
  }
}

TEST(SiteCloudPlay, EachLinkKindGetsItsWay) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string link;
    PlayPlan::Kind kind;
    std::string address;
  } cases[] = {
      {"magnet:?xt=urn:btih:" + hash + "&tr=http://t/a", PlayPlan::kTorrent, ""},
      {"bt://" + hash + "/2", PlayPlan::kTorrent, ""},
      {hash, PlayPlan::kTorrent, "magnet:?xt=urn:btih:" + hash},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", PlayPlan::kTorrent, "magnet:?xt=urn:btih:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"},
      {"http://host/v.webm", PlayPlan::kDirect, ""},
      {"HTTPS://host/v.mp4?x=1&y=2", PlayPlan::kDirect, ""},
      {"ftp://host/v.webm", PlayPlan::kRelay, ""},
      // "AA" + "http://host/t.webm" + "ZZ", Base64
      {"thunder://QUFodHRwOi8vaG9zdC90LndlYm1aWg==", PlayPlan::kDirect, "http://host/t.webm"},
      {"thunder://QUFmdHA6Ly9ob3N0L3Qud2VibVpa", PlayPlan::kRelay, "ftp://host/t.webm"},
      {"thunder://bm90IHdyYXBwZWQ=", PlayPlan::kUnsupported, ""},
      {"ed2k://|file|a.avi|100|0123456789ABCDEF0123456789ABCDEF|/", PlayPlan::kUnsupported, ""},
      {"xlpan://abc", PlayPlan::kUnsupported, ""},
      {"qvod://100|hash|a.rmvb|", PlayPlan::kUnsupported, ""},
      {"bdhd://100|hash|a.rmvb|", PlayPlan::kUnsupported, ""},
      {"", PlayPlan::kNone, ""},
  };
  for (const auto& c : cases) {
    PlayPlan p = PlanFor(c.link);
    EXPECT_EQ(p.kind, c.kind) << c.link;
    if (!c.address.empty()) EXPECT_EQ(p.address, c.address) << c.link;
  }
}

// The link holds angle brackets; the page must show them escaped, never raw, and must offer no
// video element.
TEST_F(SiteTest, UnplayableLinkPageSaysSoWithTheLinkAndACopyButton) {
  const std::string link = "ed2k://|file|<a>.avi|100|0123456789ABCDEF0123456789ABCDEF|/";
  auto r = m_server.Client().Get("/index.php?u=" + link);
  ASSERT_TRUE(r);
  const std::string page = Utf8(r);
  EXPECT_NE(page.find("澜舟云点播不能播放 ed2k 链接"), std::string::npos);
  EXPECT_NE(page.find("copybutton"), std::string::npos);
  EXPECT_NE(page.find("ed2k://|file|&lt;a&gt;.avi"), std::string::npos);
  EXPECT_EQ(page.find("<a>.avi"), std::string::npos);
  EXPECT_EQ(page.find("<video"), std::string::npos);
}

TEST(SiteScript, JsStringCannotEndTheScriptOrTheString) {
  EXPECT_EQ(JsString("a\"b</script>\\\n"), "\"a\\u0022b\\u003c/script\\u003e\\u005c\\u000a\"");
  EXPECT_EQ(JsString("x\xE2\x80\xA8y"), "\"x\\u2028y\"");
}

}  // namespace
