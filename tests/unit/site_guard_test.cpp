// The site belongs to the box alone: lanzhoubox-site from the build, on a
// free loopback port, asked what a foreign web page could ask (other Host
// names, cross-site Origin and Sec-Fetch-Site, forms without the secret,
// relays of the site itself or of pages), what the box itself asks (no
// Origin, same-origin), and the HTTP rules of its file routes. Requests are
// written by hand so that every header is exactly as given.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CloudPlay.h"
#include "Relay.h"
#include "localsite/SiteRun.h"
#include "stream/MediaType.h"
#include "support/FreePort.h"
#include "support/LoopbackHttpServer.h"
#include "text/Gbk.h"

// The environment handed to posix_spawn below, so the site process inherits this test's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// One parsed HTTP response; status 0 means no connection, or a reply that is not HTTP/1.x.
struct Reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  // One value for a lower-case header name, or "" when the name is absent.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The number of headers with this name, used to prove a header is absent.
  size_t Count(const std::string& name) const { return headers.count(name); }
  // The body converted from GBK to UTF-8, with undecodable bytes dropped, so checks can search for
  // UTF-8 literals.
  std::string Text() const { return lz::GbkToUtf8(body, lz::GbkInvalid::Drop); }
};

// One request on its own connection, read to the end. `head` holds the
// request line and headers without the final blank line.
Reply Exchange(int port, const std::string& head, const std::string& body = {}) {
  Reply r;
  // A negative descriptor leaves the reply at status 0.
  const int fd = lz::ConnectLoopback(port);
  if (fd < 0) return r;
  // Connection: close makes the server end the connection after replying, and that is what stops
  // the recv loop below.
  std::string req = head + "\r\nConnection: close\r\n";
  // Content-Length is added only for a body; cases with an empty body that need the header write
  // it into head.
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, size_t(n));
  ::close(fd);
  size_t end = in.find("\r\n\r\n");
  // A reply that does not start with "HTTP/1.", or has no blank line, stays at status 0.
  if (in.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return r;
  // The code starts at offset 9, right after "HTTP/1.1 ".
  r.status = std::atoi(in.c_str() + 9);
  // Header lines start after the status line.
  size_t at = in.find("\r\n") + 2;
  while (at < end) {
    size_t eol = in.find("\r\n", at);
    std::string line = in.substr(at, eol - at);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Names are lower-cased so that lookups ignore case, as HTTP header names do.
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Spaces after the colon are skipped; a line with nothing after them gets an empty value.
    size_t v = line.find_first_not_of(' ', colon + 1);
    r.headers.emplace(name, v == std::string::npos ? std::string() : line.substr(v));
    at = eol + 2;
  }
  r.body = in.substr(end + 4);
  // Chunked bodies are decoded: each chunk is a hex length, CRLF, the data, CRLF, and a zero
  // length ends the body. For "5\r\nhello\r\n0\r\n\r\n": len is 5 at p 0 and eol is 1, so "hello"
  // is taken. p becomes 1+2+5+2 = 10, where len 0 stops.
  if (r.Header("transfer-encoding") == "chunked") {
    std::string plain;
    size_t p = 0;
    while (p < r.body.size()) {
      size_t eol = r.body.find("\r\n", p);
      size_t len = std::strtoul(r.body.c_str() + p, nullptr, 16);
      if (eol == std::string::npos || len == 0) break;
      plain += r.body.substr(eol + 2, len);
      p = eol + 2 + len + 2;
    }
    r.body = plain;
  }
  return r;
}

// The routes of the upstream the relay reads: media, a page, an image, subtitles sent as
// text, an untyped blob, and a redirect to wherever the test says.
std::function<void(httplib::Server&)> Upstream(std::string redirectTo) {
  // The redirect target is captured by value because the lambda outlives the argument.
  return [redirectTo](httplib::Server& server) {
    // Every route sends the same 20 bytes with the same ETag and Last-Modified, differing only in
    // Content-Type. So the relay's choice rests on the type and the address alone.
    auto media = [](const char* type) {
      return [type](const httplib::Request&, httplib::Response& res) {
        res.set_header("ETag", "\"v1\"");
        res.set_header("Last-Modified", "Tue, 01 Feb 2022 10:00:00 GMT");
        res.set_content("0123456789abcdefghij", type);
      };
    };
    server.Get("/a.webm", media("video/webm"));
    server.Get("/page.html", media("text/html"));
    server.Get("/x.svg", media("image/svg+xml"));
    server.Get("/app.js", media("application/javascript"));
    server.Get("/sub.srt", media("text/plain"));
    server.Get("/blob.bin", media("application/octet-stream"));
    // A media file name sent with a generic type, which the relay must type by its extension.
    server.Get("/blob.mp4", media("application/octet-stream"));
    // Redirects to the URL the test gives; the fixture points it at the site itself.
    server.Get("/to-site", [redirectTo](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(redirectTo, 302);
    });
  };
}

// lanzhoubox-site from the build, with a media folder and an update file of
// the test's own.
class Site {
 public:
  // A folder per process ID keeps concurrent runs apart.
  Site() : m_dir(fs::temp_directory_path() / ("lz-site-guard-" + std::to_string(::getpid()))) {
    fs::create_directories(m_dir / "media");
    // Each media file holds the same 20 bytes as the upstream replies, so the range test expects
    // one body for both routes.
    for (const char* name : {"a.mp4", "p.jpg", "s.srt", "c.vtt", "x.ts", "v.avi", "i.png"})
      std::ofstream(m_dir / "media" / name, std::ios::binary) << "0123456789abcdefghij";
    std::ofstream(m_dir / "update.bin", std::ios::binary) << "update";
    m_port = lz::test::FreeLoopbackPort();
    // LZ_BINARY_DIR is the build folder, given at compile time.
    const std::string program = std::string(LZ_BINARY_DIR) + "/site/lanzhoubox-site";
    std::vector<std::string> args = {program,
                                     "--port",
                                     std::to_string(m_port),
                                     "--media",
                                     (m_dir / "media").string(),
                                     "--cache",
                                     (m_dir / "cache").string(),
                                     "--local-only",
                                     "--data-dir",
                                     (m_dir / "data").string(),
                                     "--update-file",
                                     (m_dir / "update.bin").string()};
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers. These point into args, which lives until the call
    // returns, and the list ends with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed spawn leaves m_pid at 0, so the wait loop and the destructor skip the process.
    if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
    // Up when the home page answers (the engine's routes wait for it in turn).
    for (int i = 0; m_pid && i < 3000 && Get("/").status != 200; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Site() {
    // SIGTERM then waitpid, so the child has exited before its folder is removed.
    if (m_pid) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    fs::remove_all(m_dir);
  }
  int Port() const { return m_port; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string Origin() const { return "http://" + Host(); }
  // GET with the site's own Host and the extra header lines given.
  Reply Get(const std::string& target, const std::string& extra = {}) const {
    return Exchange(m_port, "GET " + target + " HTTP/1.1\r\nHost: " + Host() + extra);
  }
  // Reads the hidden token field of the guestbook form at /book, or "" when the page has none.
  std::string FormToken() const {
    const std::string page = Get("/book").Text();
    const std::string key = "name=\"token\" value=\"";
    size_t at = page.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return page.substr(at, page.find('"', at) - at);
  }

 private:
  fs::path m_dir;
  int m_port = 0;
  pid_t m_pid = 0;
};

// 40 hex digits, used as a torrent hash in the /stream routes and in magnet links.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

// One site process and one upstream server are shared by every test in the suite, since each start
// of the site may wait up to 30 s.
class SiteGuard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_site = new Site;
    // Created after the site, because its /to-site route redirects to the site's own port.
    s_upstream = new lz::LoopbackServer(Upstream("http://127.0.0.1:" + std::to_string(s_site->Port()) + "/media/a.mp4"));
  }
  static void TearDownTestSuite() {
    // The upstream stops first, the reverse of creation.
    delete s_upstream;
    delete s_site;
  }
  static Site* s_site;
  static lz::LoopbackServer* s_upstream;
};
Site* SiteGuard::s_site = nullptr;
lz::LoopbackServer* SiteGuard::s_upstream = nullptr;

TEST_F(SiteGuard, ForeignRequestsAreRefusedAndTheBoxsOwnPass) {
  const Site& s = *s_site;
  const std::string relay = "/relay?u=" + s_upstream->Url("/a.webm");
  // The token is read from the page before any case runs, and must be 32 characters long.
  const std::string token = s.FormToken();
  ASSERT_EQ(token.size(), 32u);
  // The headers a browser sends for a request from the site's own page.
  const std::string own = "\r\nOrigin: " + s.Origin() + "\r\nSec-Fetch-Site: same-origin";
#ifdef LZ_SITE_HAS_ENGINE
  // With the engine, the allowed open reaches it and succeeds. Without it the route is absent, and
  // 404 still shows the guard let the request through instead of answering 403.
  constexpr int kEngineOpens = 200;
#else
  constexpr int kEngineOpens = 404;
#endif
  struct Case {
    const char* what;
    std::string head;  // request line and headers
    std::string body;
    int status;
  };
  // host "-" leaves the Host line out, while an empty host sends "Host:" with no value.
  auto get = [&](const std::string& target, const std::string& host, const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1" + (host == "-" ? std::string() : "\r\nHost: " + host) + extra;
  };
  // A form POST to /book with the site's own Host; extra adds Origin and fetch headers.
  auto post = [&](const std::string& extra) {
    return "POST /book HTTP/1.1\r\nHost: " + s.Host() + "\r\nContent-Type: application/x-www-form-urlencoded" + extra;
  };
  const std::string port = std::to_string(s.Port());
  // Host names other than the site's own at its port get 421; localhost passes in any letter case.
  // On the open, status, relay, update, guestbook and position routes, a request marked cross-site
  // or same-site, or with a foreign, null or other-port Origin, gets 403. No Origin, or
  // same-origin, passes. A guestbook post also needs the page's token, and plain pages reached
  // from elsewhere still answer 200.
  const std::vector<Case> cases = {
      // Host: only the site's own names at its port
      {"rebound name", get("/", "evil.example:" + port), "", 421},
      {"empty Host", get("/", ""), "", 421},
      {"no Host", "GET / HTTP/1.0", "", 421},
      {"other port", get("/", "127.0.0.1:1"), "", 421},
      {"localhost", get("/", "localhost:" + port), "", 200},
      {"LOCALHOST", get("/", "LOCALHOST:" + port), "", 200},
      // opening a torrent
      {"open, cross-site", get("/stream/open?u=" + kHash, s.Host(), "\r\nSec-Fetch-Site: cross-site"), "", 403},
      {"open, same-site", get("/stream/open?u=" + kHash, s.Host(), "\r\nSec-Fetch-Site: same-site"), "", 403},
      {"open, foreign origin", get("/stream/open?u=" + kHash, s.Host(), "\r\nOrigin: http://evil.example"), "", 403},
      {"open, null origin", get("/stream/open?u=" + kHash, s.Host(), "\r\nOrigin: null"), "", 403},
      {"open, other local port", get("/stream/open?u=" + kHash, s.Host(), "\r\nOrigin: http://127.0.0.1:1"), "", 403},
      {"open, framed", get("/stream/open?u=" + kHash, s.Host(), "\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: iframe"),
       "", 403},
      // Let through: the engine opens it (a site built without the engine
      // has no such route).
      {"open, the box (no Origin)", get("/stream/open?u=" + kHash, s.Host()), "", kEngineOpens},
      {"open, the site's page", get("/stream/open?u=" + kHash, s.Host(), own), "", kEngineOpens},
      {"status, cross-site", get("/stream/" + kHash + "/status", s.Host(), "\r\nSec-Fetch-Site: cross-site"), "", 403},
      // the relay
      {"relay, cross-site", get(relay, s.Host(), "\r\nSec-Fetch-Site: cross-site"), "", 403},
      {"relay, foreign origin", get(relay, s.Host(), "\r\nOrigin: http://evil.example:8080"), "", 403},
      {"relay, the box", get(relay, s.Host()), "", 200},
      {"relay, the site's video", get(relay, s.Host(), "\r\nSec-Fetch-Site: same-origin"), "", 200},
      // the update file
      {"update, cross-site", get("/download/update.bin", s.Host(), "\r\nSec-Fetch-Site: cross-site"), "", 403},
      {"update, the box", get("/download/update.bin", s.Host()), "", 200},
      // the guestbook
      {"post, cross-site form", post("\r\nOrigin: http://evil.example\r\nSec-Fetch-Site: cross-site"),
       "token=" + token + "&msg=x", 403},
      {"post, no token", post(own), "msg=x", 403},
      {"post, wrong token", post(own), "token=" + std::string(32, '0') + "&msg=x", 403},
      {"post, the site's form", post(own), "token=" + token + "&msg=x", 303},
      {"post, no Origin", post(""), "token=" + token + "&msg=x", 303},
      // playing positions: read and written by the site's own pages only
      {"position, cross-site read", get("/play/position?u=http://a/b.mp4", s.Host(), "\r\nSec-Fetch-Site: cross-site"),
       "", 403},
      {"position, cross-site write",
       "POST /play/position?u=http://a/b.mp4&position=200&duration=360 HTTP/1.1\r\nHost: " + s.Host() +
           "\r\nOrigin: http://evil.example\r\nContent-Length: 0",
       "", 403},
      {"position, the site's page",
       "POST /play/position?u=http://a/b.mp4&position=200&duration=360 HTTP/1.1\r\nHost: " + s.Host() + own +
           "\r\nContent-Length: 0",
       "", 200},
      // a page opened from anywhere is still a page (it cannot be framed)
      {"page, navigated from elsewhere", get("/book", s.Host(), "\r\nSec-Fetch-Site: cross-site"), "", 200},
      {"cloud play, navigated from elsewhere",
       get("/index.php?u=http://example.com/a.mp4", s.Host(), "\r\nSec-Fetch-Site: cross-site"), "", 200},
  };
  // Each request goes out on its own connection.
  for (const Case& c : cases) {
    const Reply r = Exchange(s.Port(), c.head, c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    // No answer grants another origin anything.
    EXPECT_EQ(r.Count("access-control-allow-origin"), 0u) << c.what;
    // Every reply, refusal or not, forbids framing by other sites.
    EXPECT_EQ(r.Header("x-frame-options"), "SAMEORIGIN") << c.what;
    // A refusal says why, in Chinese.
    if (r.status == 421 || r.status == 403)
      EXPECT_TRUE(r.Text().find("澜舟影视盒") != std::string::npos || r.Text().find("本站") != std::string::npos)
          << c.what << ": " << r.Text();
  }
}

TEST_F(SiteGuard, PagesCannotBeFramedByOtherSites) {
  // "/nowhere" checks that the not-found page carries the same headers as real pages.
  for (const char* path : {"/", "/book", "/index.php?u=http://example.com/a.mp4", "/portal/", "/nowhere"}) {
    const Reply r = s_site->Get(path);
    EXPECT_NE(r.Header("content-type").find("text/html"), std::string::npos) << path;
    bool frameAncestors = false;
    // A reply may carry several Content-Security-Policy headers; any one with exactly this value
    // counts.
    for (auto [it, end] = r.headers.equal_range("content-security-policy"); it != end; ++it)
      frameAncestors = frameAncestors || it->second == "frame-ancestors 'self'";
    EXPECT_TRUE(frameAncestors) << path;
    EXPECT_EQ(r.Header("x-frame-options"), "SAMEORIGIN") << path;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << path;
  }
}

TEST_F(SiteGuard, RelayPassesMediaOnlyAndNeverReachesTheSite) {
  const std::string port = std::to_string(s_site->Port());
  // Phrases the refusal pages must contain, compared in UTF-8 after Reply::Text.
  const std::string self = "本站不转发它自己的地址";
  const std::string notMedia = "本站只转发视频、音频和字幕";
  struct Case {
    std::string address;
    int status;
    std::string type;  // of a 200, else a text the refusal holds
  };
  const std::vector<Case> cases = {
      {s_upstream->Url("/a.webm"), 200, "video/webm"},
      {s_upstream->Url("/sub.srt"), 200, "application/x-subrip"},
      {s_upstream->Url("/blob.mp4"), 200, "video/mp4"},
      {s_upstream->Url("/page.html"), 403, notMedia},
      {s_upstream->Url("/x.svg"), 403, notMedia},
      {s_upstream->Url("/app.js"), 403, notMedia},
      {s_upstream->Url("/blob.bin"), 403, notMedia},
      {"http://127.0.0.1:" + port + "/media/a.mp4", 403, self},
      {"http://localhost:" + port + "/media/a.mp4", 403, self},
      {"http://0x7f000001:" + port + "/media/a.mp4", 403, self},
      {"http://127.1.2.3:" + port + "/media/a.mp4", 403, self},
      {"http://[::1]:" + port + "/media/a.mp4", 403, self},
      {"http://0.0.0.0:" + port + "/media/a.mp4", 403, self},
      {"http://127.0.0.1:" + port + "/relay?u=http://127.0.0.1:" + port + "/media/a.mp4", 403, self},
      {s_upstream->Url("/to-site"), 403, self},
  };
  for (const Case& c : cases) {
    // The address goes into the query unescaped.
    const Reply r = s_site->Get("/relay?u=" + c.address);
    EXPECT_EQ(r.status, c.status) << c.address;
    if (c.status == 200) {
      EXPECT_EQ(r.Header("content-type"), c.type) << c.address;
      EXPECT_EQ(r.body, "0123456789abcdefghij") << c.address;
    } else {
      // For a refusal, the type field holds text the page must contain.
      EXPECT_NE(r.Text().find(c.type), std::string::npos) << c.address << ": " << r.Text();
    }
    // Every relay reply, served or refused, must carry the sandbox policy.
    bool sandboxed = false;
    for (auto [it, end] = r.headers.equal_range("content-security-policy"); it != end; ++it)
      sandboxed = sandboxed || it->second == "sandbox; default-src 'none'";
    EXPECT_TRUE(sandboxed) << c.address;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << c.address;
  }
}

// RelayMediaType takes the upstream Content-Type and the address, and returns the type to send, or
// "" to refuse.
TEST(SiteRelayType, OnlyMediaTypesPass) {
  struct Case {
    const char* upstream;
    const char* address;
    const char* want;  // "" = refused
  };
  // A media type passes with its parameters. An empty or generic type takes the type of the file
  // extension, read without case, query or fragment. HTML, SVG, XML and JavaScript are refused
  // even under a media name. Other wrong types give way to a media extension but are refused for
  // other names. Plain text for an .m3u8 name becomes the playlist type, but not for .mpd.
  const Case cases[] = {
      {"video/mp4", "http://h/watch?id=1", "video/mp4"},
      {"audio/mpeg; charset=x", "http://h/a", "audio/mpeg; charset=x"},
      {"application/vnd.apple.mpegurl", "http://h/l.m3u8", "application/vnd.apple.mpegurl"},
      {"text/vtt", "http://h/a.vtt", "text/vtt"},
      {"", "ftp://h/a.mkv", "video/x-matroska"},
      {"", "ftp://h/readme.html", ""},
      {"application/octet-stream", "http://h/a.AVI?x=1#y", "video/x-msvideo"},
      {"application/octet-stream", "http://h/a.exe", ""},
      {"text/plain", "http://h/a.txt", ""},
      {"text/html; charset=utf-8", "http://h/a.mp4", ""},
      {"image/svg+xml", "http://h/a.mp4", ""},
      {"application/xml", "http://h/a.mpd", ""},
      {"text/xml", "http://h/a.webm", ""},
      // HLS: playlists sent as text are typed as playlists; untyped fMP4 segments as segments.
      {"text/plain", "http://h/live/index.M3U8?token=1", "application/vnd.apple.mpegurl"},
      {"text/plain", "http://h/a.mpd", ""},
      {"audio/mpegurl", "http://h/l.m3u8", "audio/mpegurl"},
      {"application/x-mpegURL", "http://h/l", "application/x-mpegURL"},
      {"application/octet-stream", "http://h/seg-7.m4s?k=1", "video/iso.segment"},
      {"", "http://h/seg-7.m4s", "video/iso.segment"},
      {"text/html", "http://h/seg-7.m4s", ""},
      {"application/javascript", "http://h/a.mkv", ""},
      // Wrong types from servers' tables: a media name is typed by its extension.
      {"text/vnd.trolltech.linguist", "http://h/film.ts", "video/mp2t"},
      {"text/plain", "http://h/a.mkv?x=1", "video/x-matroska"},
      {"image/png", "http://h/a.mp4", "video/mp4"},
      {"text/vnd.trolltech.linguist", "http://h/watch.php", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lzsite::RelayMediaType(c.upstream, c.address), c.want) << c.upstream << " " << c.address;
}

// Range, If-Range and validators on the routes that serve files.
TEST_F(SiteGuard, RangesFollowHttpOnMediaAndRelay) {
  // The same checks run on a file from the media folder and on the relay of a 20-byte upstream
  // file.
  for (const std::string target : {std::string("/media/a.mp4"), "/relay?u=" + s_upstream->Url("/a.webm")}) {
    const Reply first = s_site->Get(target);
    ASSERT_EQ(first.status, 200) << target;
    // Validators from a plain GET, reused in the If-Range cases.
    const std::string etag = first.Header("etag"), date = first.Header("last-modified");
    EXPECT_FALSE(etag.empty()) << target;
    EXPECT_FALSE(date.empty()) << target;
    struct Case {
      std::string headers;
      int status;
      std::string body;
    };
    const std::string whole = "0123456789abcdefghij";
    // Only a single bytes range is served as 206. Another unit, a reversed or malformed range, or
    // several ranges fall back to the whole file with 200. A start past the 20 bytes gives 416.
    // If-Range needs the strong ETag itself or the exact Last-Modified date; a weak, different or
    // older validator brings the whole file.
    const std::vector<Case> cases = {
        {"", 200, whole},
        {"Range: bytes=0-3", 206, "0123"},
        {"Range: bytes=-3", 206, "hij"},
        {"Range: items=0-1", 200, whole},
        {"Range: bytes=5-1", 200, whole},
        {"Range: bytes=x-y", 200, whole},
        {"Range: bytes=0-1,4-5", 200, whole},
        {"Range: bytes=100-", 416, ""},
        {"Range: bytes=0-3\r\nIf-Range: " + etag, 206, "0123"},
        {"Range: bytes=0-3\r\nIf-Range: \"other\"", 200, whole},
        {"Range: bytes=0-3\r\nIf-Range: W/" + etag, 200, whole},
        {"Range: bytes=0-3\r\nIf-Range: " + date, 206, "0123"},
        {"Range: bytes=0-3\r\nIf-Range: Thu, 01 Jan 1970 00:00:00 GMT", 200, whole},
    };
    for (const Case& c : cases) {
      const Reply r = s_site->Get(target, c.headers.empty() ? "" : "\r\n" + c.headers);
      EXPECT_EQ(r.status, c.status) << target << " / " << c.headers;
      // A 416 body is not compared.
      if (c.status != 416) EXPECT_EQ(r.body, c.body) << target << " / " << c.headers;
      // For a 416, Content-Range gives the full length, 20.
      if (c.status == 416) EXPECT_EQ(r.Header("content-range"), "bytes */20") << target;
      // Every reply, partial, whole or 416, carries the same ETag.
      EXPECT_EQ(r.Header("etag"), etag) << target << " / " << c.headers;
    }
  }
}

TEST_F(SiteGuard, OneMediaTypeTableForEveryRoute) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The media route and the stream code's table must give the same type for each name. The folder
  // prefix with a space and '#' must not change the result.
  const Case cases[] = {{"a.mp4", "video/mp4"},      {"p.jpg", "image/jpeg"},           {"i.png", "image/png"},
                        {"c.vtt", "text/vtt; charset=utf-8"}, {"s.srt", "application/x-subrip"}, {"x.ts", "video/mp2t"},
                        {"v.avi", "video/x-msvideo"}};
  for (const Case& c : cases) {
    EXPECT_EQ(s_site->Get(std::string("/media/") + c.name).Header("content-type"), c.type) << c.name;
    // the engine's /stream routes type a torrent's files by the same table
    EXPECT_EQ(lz::stream::MediaTypeForPath(std::string("Film #1/") + c.name), c.type) << c.name;
  }
}

// The text of the first JavaScript string after `key` in `page`, its
// escapes resolved (UTF-8).
std::string JsStringAfter(const std::string& page, const std::string& key) {
  // "(missing)" makes a comparison fail with a readable value when the key is absent.
  size_t at = page.find(key);
  if (at == std::string::npos) return "(missing)";
  std::u16string units;
  // Starts one character after the key, taken to be the opening quote, and stops at the next
  // quote.
  for (size_t i = at + key.size() + 1; i < page.size() && page[i] != '"'; ++i) {
    if (page[i] == '\\' && page[i + 1] == 'u') {
      units += char16_t(std::stoi(page.substr(i + 2, 4), nullptr, 16));
      i += 5;
    } else {
      units += char16_t(static_cast<unsigned char>(page[i]));  // ASCII only outside escapes
    }
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    // A high surrogate is joined with the next unit. For units 0xD83D and 0xDE00: 0x10000 + (0x3D
    // << 10) + 0x200 gives 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    // Each code point is written as UTF-8 in one to four bytes, chosen by its range.
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The page's text with its character references resolved (UTF-8).
std::string WithReferences(std::string html) {
  // Each pass finds the first remaining "&#x" from the start. The UTF-8 put in its place holds no
  // "&#x", so the loop ends.
  for (size_t at; (at = html.find("&#x")) != std::string::npos;) {
    size_t end = html.find(';', at);
    // The hex digits between "&#x" and ';'.
    char32_t cp = char32_t(std::stoul(html.substr(at + 3, end - at - 3), nullptr, 16));
    std::string utf8;
    if (cp < 0x10000) {
      utf8 = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    } else {
      utf8 = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
              char(0x80 | (cp & 0x3F))};
    }
    // The whole reference, ';' included, is replaced.
    html.replace(at, end + 1 - at, utf8);
  }
  return html;
}

// What the box sends for a copied link (the browser's escapes of characters
// outside ASCII) and the text the cloud-play page holds.
TEST_F(SiteGuard, LinksReachTheCloudPlayPageAsCopied) {
  struct Case {
    std::string sent;
    std::string link;
  };
  // Escapes of characters outside ASCII are decoded as UTF-8, except the GBK form case, which is
  // read as GBK. Escapes of '.', space, '#', '%', '/' and '?' are kept as sent, while those of
  // '|', '\'', '{' and '}' are turned back into the characters.
  const std::vector<Case> cases = {
      {"http://example.com/%F0%9F%98%80.webm", "http://example.com/😀.webm"},
      {"http://example.com/%E0%B8%A0%E0%B8%B2.mp4", "http://example.com/ภา.mp4"},
      {"http://example.com/%ED%95%9C%EA%B5%AD.mp4", "http://example.com/한국.mp4"},
      {"http://example.com/%E4%B8%AD%E6%96%87.mp4", "http://example.com/中文.mp4"},
      {"http://example.com/%D6%D0.mp4", "http://example.com/中.mp4"},  // a GBK page's form
      {"http://example.com/%2E%2E/a%20b.mp4", "http://example.com/%2E%2E/a%20b.mp4"},
      {"magnet:?xt=urn:btih:" + kHash + "&dn=a%23b", "magnet:?xt=urn:btih:" + kHash + "&dn=a%23b"},
      {"http://example.com/a%25b%2Fc.mp4?x=1&y=%3F", "http://example.com/a%25b%2Fc.mp4?x=1&y=%3F"},
      // what the box's browser escapes itself
      {"ed2k://%7Cfile%7C%E6%BC%94%E7%A4%BA.avi%7C1000%7C0123456789ABCDEF0123456789ABCDEF%7C/",
       "ed2k://|file|演示.avi|1000|0123456789ABCDEF0123456789ABCDEF|/"},
      {"http://example.com/it%27s%20%7Bx%7D.mp4", "http://example.com/it's%20{x}.mp4"},
  };
  for (const Case& c : cases) {
    const Reply r = s_site->Get("/index.php?u=" + c.sent);
    ASSERT_EQ(r.status, 200) << c.sent;
    // Text turns the GBK page into UTF-8, and then any "&#x" references are resolved.
    const std::string page = WithReferences(r.Text());
    // The link as the page's script holds it.
    EXPECT_EQ(JsStringAfter(page, "link:"), c.link) << c.sent;
    const std::string code = "<code id=\"link\">";
    const size_t at = page.find(code);
    ASSERT_NE(at, std::string::npos) << c.sent;
    // The link as shown to the reader, between the code tags.
    std::string shown = page.substr(at + code.size(), page.find("</code>", at) - at - code.size());
    // HTML entities are resolved with "&amp;" last, so an escaped "&amp;lt;" stays "&lt;" rather
    // than becoming '<'.
    for (auto [entity, text] : {std::pair{"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
      for (size_t amp; (amp = shown.find(entity)) != std::string::npos;) shown.replace(amp, std::strlen(entity), text);
    EXPECT_EQ(shown, c.link) << c.sent;
    // No character of the link may turn into '?' on the page.
    EXPECT_EQ(page.find("?.webm"), std::string::npos) << c.sent;
  }
  // The site's own form sends the link form-encoded.
  const Reply form = s_site->Get("/index.php?form=1&u=http%3A%2F%2Fexample.com%2Fa+b%2520.mp4");
  EXPECT_EQ(JsStringAfter(WithReferences(form.Text()), "link:"), "http://example.com/a b%20.mp4");
}

}  // namespace
