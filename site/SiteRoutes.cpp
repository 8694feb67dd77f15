/*
 * Answers every page of the box's own site from the raw request target. Install puts a pre-routing
 * handler on the server that logs each request and runs Admit, which sets the framing and sniffing
 * headers and does the host and cross-site checks. Admitted requests are answered by Route, except
 * POSTs and the engine's and media paths, which go on to the server's own routes once
 * m_libraryRoutes is ready. Route takes one snapshot of the config and picks a page by path. Files
 * (media, the update download) go through ServeFile, which streams byte ranges with pread;
 * compiled assets go through ServeAsset with ETag revalidation. The config, the guestbook and the
 * log each have their own mutex.
 */
#include "SiteRoutes.h"
#include "SiteServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <random>

#include "ByteRange.h"
#include "Relay.h"
#include "RequestGuard.h"
#include "WebAssets.h"
#include "stream/ByteRange.h"
#include "stream/MediaType.h"
#include "text/Gbk.h"
#include "text/Percent.h"

namespace lzsite {
namespace {

constexpr const char* kHtml = "text/html; charset=gbk";

// Every page sent here carries kHtml: the bytes PageBytes makes of the page, labelled GBK; the
// status defaults to 200.
void Send(http::Response& res, const std::string& utf8Html, int status = 200) {
  res.status = status;
  res.set_content(PageBytes(utf8Html), kHtml);
}

// Upper bound for the rows parameter of the list page in /frank.php.
constexpr int kMaxListRows = 20000;

// A query value as the site reads it: decoded by the server, and taken as
// GBK when it is not UTF-8 (forms on GBK pages send GBK).
std::string Value(const http::Request& req, const char* key) { return ToUtf8Guess(req.get_param_value(key)); }

// A missing key gives `fallback`; a present one is read by from_chars, which takes only its
// leading digits, so "12x" gives 12 while "x" or "" gives 0.
int IntValue(const http::Request& req, const char* key, int fallback) {
  if (!req.has_param(key)) return fallback;
  std::string v = req.get_param_value(key);
  int n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() ? n : 0;
}

// Everything after the first "key=" of the query, so that a link holding
// "&" or "?" (a magnet link with trackers) arrives whole.
std::string TailValue(const std::string& target, const std::string& key) {
  // Example: for "/index.php?x=1&u=magnet:?xt=a&tr=b" and key "u", the "&u=" search returns
  // "magnet:?xt=a&tr=b", raw and undecoded; a key at the very start matches by the prefix test,
  // and no key gives "".
  std::string q = RawQueryText(target);
  if (q.rfind(key + "=", 0) == 0) return q.substr(key.size() + 1);
  size_t p = q.find("&" + key + "=");
  return p == std::string::npos ? std::string() : q.substr(p + key.size() + 2);
}

// Byte filters for PathName: channel names take letters, digits and "_", and NotSlash keeps a name
// to one path segment.
bool WordByte(unsigned char c) { return std::isalnum(c) || c == '_'; }
bool NotSlash(unsigned char c) { return c != '/'; }

// Fresh entropy on each call: the per-run list seed and every "/?rand" page.
unsigned NewSeed() { return std::random_device{}(); }

// Paths answered by routes registered on the server itself: the engine's and
// the media routes (probe, HLS output).
bool LibraryRoute(const std::string& target) {
  // A prefix test on the raw target: "/hls/x.m3u8?a=1" matches, "/xhls/" does not.
  for (const char* prefix : {"/stream/", "/play/", "/hls/", "/subs/"})
    if (target.rfind(prefix, 0) == 0) return true;
  return false;
}

// /big: a page of about `bytes` bytes made of one repeated line, written as
// it is sent, so that no size is kept in memory between requests.
struct BigBody {
  // With lines == 0 the line branch in Write is never reached, because bodyEnd then equals
  // head.size().
  std::string head, line, tail;
  std::uint64_t lines = 0;
  // The size the content provider is registered with: head (14 bytes) plus lines copies of the
  // line plus tail (16 bytes).
  std::uint64_t Size() const { return head.size() + lines * line.size() + tail.size(); }
  // Fills `out` with bytes [offset, offset+length) of a page that is never held whole; callers
  // keep offset+length within Size().
  void Write(std::uint64_t offset, std::uint64_t length, std::string& out) const {
    out.clear();
    const std::uint64_t bodyEnd = head.size() + lines * line.size();
    while (length > 0) {
      std::string_view piece;
      std::uint64_t at;
      if (offset < head.size()) {
        piece = head;
        at = offset;
      } else if (offset < bodyEnd) {
        piece = line;
        // Inside the repeated part the position is taken modulo the line, so any offset maps to a
        // byte of one copy of it.
        at = (offset - head.size()) % line.size();
      } else {
        piece = tail;
        at = offset - bodyEnd;
      }
      // Each step copies at most to the end of the current piece, so the loop walks head, lines
      // and tail in turn.
      std::uint64_t n = std::min<std::uint64_t>(piece.size() - at, length);
      out.append(piece.data() + at, n);
      offset += n;
      length -= n;
    }
  }
};

// The page assets compiled into the program; the browser checks its copy
// with the contents' hash.
void ServeAsset(const http::Request& req, http::Response& res, const WebAssetEntry& asset) {
  // The type comes from the asset name's suffix; anything other than .js or .css is served as
  // plain text.
  const std::string_view n = asset.name;
  const auto endsWith = [&](std::string_view suffix) {
    return n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix;
  };
  const char* type = endsWith(".js")    ? "application/javascript; charset=utf-8"
                     : endsWith(".css") ? "text/css; charset=utf-8"
                                        : "text/plain; charset=utf-8";
  res.set_header("ETag", std::string(asset.etag));
  // no-cache makes the browser revalidate every time, which the ETag turns into a bodiless 304
  // while the asset is unchanged.
  res.set_header("Cache-Control", "no-cache");
  // An exact string match against the one ETag; any other header value gets the full 200. ETag and
  // Cache-Control are set first, so a 304 carries them too.
  if (req.get_header_value("If-None-Match") == asset.etag) {
    res.status = 304;
    return;
  }
  res.status = 200;
  res.set_content(asset.data.data(), asset.data.size(), type);
}

}  // namespace

std::string MediaType(const std::string& name) {
  // The query or fragment is cut off first, so "a.mp4?t=1" is typed by ".mp4".
  return lz::stream::MediaTypeForPath(name.substr(0, name.find_first_of("?#")));
}

// The target is cut at the first "?" before decoding, so an encoded "%3F" stays part of the path.
std::string RequestPath(std::string_view target) { return lz::PercentDecode(target.substr(0, target.find('?'))); }

bool PathName(std::string_view path, std::string_view prefix, std::string_view suffix, bool (*allowed)(unsigned char),
              std::string& name) {
  // The path must be strictly longer than prefix plus suffix, so the name is never empty:
  // "/tv/.html" fails, and "/tv/cctv1.html" gives "cctv1".
  if (path.size() <= prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix ||
      path.substr(path.size() - suffix.size()) != suffix)
    return false;
  std::string_view n = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  // Every byte must pass `allowed`; `name` is written only on success.
  if (!std::all_of(n.begin(), n.end(), [&](char c) { return allowed(static_cast<unsigned char>(c)); })) return false;
  name = std::string(n);
  return true;
}

bool SafeMediaName(std::string_view name) {
  // This runs on the decoded name: "%2e%2e" becomes ".." and fails the leading-dot test, "a%2fb"
  // fails on its "/", and "%00" fails the control-byte test.
  return !name.empty() && name[0] != '.' && std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

void ServeFile(const http::Request& req, http::Response& res, const std::string& path,
               const std::string& contentType) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Directories and other non-regular files answer 404 like a missing file, and the descriptor is
  // closed on each of these paths.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    res.status = 404;
    return;
  }
  // The descriptor belongs to this shared_ptr, which is copied into the content provider; it
  // closes when the last copy of the provider is destroyed, not when this function returns.
  auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  const std::uint64_t size = std::uint64_t(st.st_size);
  // Validators from the file's size and time, so that a player resuming
  // with If-Range gets the whole file again when it changed.
  char etag[64];
  // Example: a 4096-byte file gives a tag starting "\"1000-" followed by its modification time in
  // nanoseconds, in hex; a rewrite of the same size that changes the time changes the tag.
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  const std::string lastModified = HttpDate(st.st_mtim.tv_sec);
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", lastModified);
  // The Range header is weighed against If-Range and both validators, then resolved against the
  // file size into a whole, a part or an unsatisfiable range.
  ByteRange r = ResolveRange(lz::stream::EffectiveRange(req.get_header_value("Range"), req.get_header_value("If-Range"),
                                                        etag, lastModified),
                             size);
  res.set_header("Accept-Ranges", "bytes");
  // A 416 carries the Content-Range of the unsatisfiable request and no body.
  if (r.kind == ByteRange::kUnsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", ContentRange(r, size));
    return;
  }
  res.status = r.kind == ByteRange::kPart ? 206 : 200;
  if (r.kind == ByteRange::kPart) res.set_header("Content-Range", ContentRange(r, size));
  // An empty file gives length 0, whatever the range says.
  const std::uint64_t start = r.first, length = size ? r.Length() : 0;
  if (length == 0) {
    res.set_header("Content-Type", contentType);
    return;
  }
  // Each call reads at most 64 KiB at start+offset with pread, so no shared file position is
  // needed; end of file or an error returns false, and the server then treats the body as failed.
  res.set_content_provider(length, contentType, [file, start](size_t offset, size_t want, http::DataSink& sink) {
    char buf[65536];
    ssize_t n = ::pread(*file, buf, std::min(want, sizeof buf), off_t(start + offset));
    return n > 0 && sink.write(buf, size_t(n));
  });
}

// The list seed and the form token are fixed here for the life of the Site.
Site::Site(SiteConfig config, std::string mediaDir, std::ostream* log)
    : m_config(std::move(config)),
      m_mediaDir(std::move(mediaDir)),
      m_log(log),
      m_listSeed(NewSeed()),
      m_formToken(NewFormToken()) {}

void Site::SetDemoMagnet(const std::string& magnet) {
  std::lock_guard<std::mutex> lock(m_configMutex);
  m_config.demoMagnet = magnet;
}

// Returns a copy, so each caller sees one consistent config even while SetDemoMagnet runs.
SiteConfig Site::Config() {
  std::lock_guard<std::mutex> lock(m_configMutex);
  return m_config;
}

// The mutex keeps lines from different worker threads whole; endl flushes each line.
void Site::Log(const http::Request& req) {
  if (!m_log) return;
  std::lock_guard<std::mutex> lock(m_logMutex);
  *m_log << req.method << ' ' << req.target << std::endl;
}

void Site::Install(http::Server& server) {
  using HR = http::HandlerResponse;
  server.set_pre_routing_handler([this](const http::Request& req, http::Response& res) {
    Log(req);
    // The refusal is already in `res`, and Handled stops any further routing.
    if (!Admit(req, res)) return HR::Handled;
    // The guestbook's body is read after this point; the engine's, media
    // and subtitle routes match their own paths.
    if (req.method == "POST" || LibraryRoute(req.target)) {
      // A default shared_future is not valid, so nothing waits unless HoldLibraryRoutesUntil was
      // called.
      if (m_libraryRoutes.valid()) m_libraryRoutes.wait();
      return HR::Unhandled;
    }
    // Every other request, whatever its method except POST, is answered here and never reaches the
    // server's routes.
    Route(req, res);
    return HR::Handled;
  });
  // The guestbook POST comes back through the pre-routing pass as Unhandled and is answered by
  // this route.
  server.Post("/book", [this](const http::Request& req, http::Response& res) { Route(req, res); });
  server.set_error_handler(
      http::HandlerWithResponse([](const http::Request& req, http::Response& res) {
        // Only a bare 404 is replaced; one with a body, or with a provider's content length, stays
        // as the route made it.
        if (res.status != 404 || !res.body.empty() || res.content_length_ > 0) return HR::Unhandled;
        Send(res, NotFoundPage(RequestPath(req.target)), 404);
        return HR::Handled;
      }));
}

bool Site::Admit(const http::Request& req, http::Response& res) {
  // No page of the site may be framed by another site, and no answer is
  // read as another type than it says.
  res.set_header("X-Frame-Options", "SAMEORIGIN");
  res.set_header("Content-Security-Policy", "frame-ancestors 'self'");
  res.set_header("X-Content-Type-Options", "nosniff");
  const std::string base = Config().base;
  if (!OwnHost(req, base)) {
    // Another name for this machine (a rebound DNS name) or none at all.
    Send(res,
         Page("地址不对", "地址不对", "",
              "<p>这是澜舟影视盒在本机的站点，只接受它自己的地址（" + HtmlEscape(base) +
                  "）。请从澜舟影视盒里打开。</p>"),
         421);
    return false;
  }
  // Only guarded routes, chosen by method and decoded path, are checked for a request from another
  // site.
  if (GuardedRoute(req.method, RequestPath(req.target)) && FromElsewhere(req, base)) {
    Send(res,
         Page("拒绝访问", "拒绝访问", "",
              "<p>只有澜舟影视盒自己的页面可以使用这个功能，别的网站发来的请求不予处理。</p>"),
         403);
    return false;
  }
  return true;
}

void Site::Handle(const http::Request& req, http::Response& res) {
  // Admit plus Route, for callers that do not go through Install.
  if (Admit(req, res)) Route(req, res);
}

void Site::Route(const http::Request& req, http::Response& res) {
  const std::string p = RequestPath(req.target);
  const SiteConfig config = Config();
  std::string name;
  // "/?rand" gets a new order each time from a fresh seed; plain "/" is the home page.
  if (p == "/" && req.has_param("rand")) {
    Send(res, RandomPage(config, NewSeed()));
  } else if (p == "/") {
    Send(res, HomePage(config));
  } else if (p == "/index.php") {
    // The site's own form sends "form=1&u=<form-encoded link>"; the box
    // sends "u=<link as copied>".
    const std::string q = RawQueryText(req.target);
    // Example: "form=1&u=a%20b" takes the server-decoded parameter; "u=magnet:?xt=a&tr=b" takes
    // everything after "u=" raw and hands it to CopiedLink.
    const std::string link = q.rfind("form=1&", 0) == 0 ? ToUtf8Guess(req.get_param_value("u"))
                                                        : CopiedLink(TailValue(req.target, "u"));
    Send(res, CloudPlayPage(config, link));
  } else if (p == "/relay") {
    // The link is the raw tail after "u=", percent-decoded once. The ports passed are the site's
    // own, from the configured base and the port the request came in on.
    Relay(req, res, lz::PercentDecode(TailValue(req.target, "u")), OwnPorts(config.base, req.local_port));
  } else if (PathName(p, "/tv/", ".html", WordByte, name) && !ChannelPage(name).empty()) {
    Send(res, ChannelPage(name));
  } else if (p == "/book" && req.method == "POST") {
    // The token is fixed per run, so a form served before a restart is refused.
    if (!SameSecret(req.get_param_value("token"), m_formToken)) {
      Send(res,
           Page("留言没有提交", "留言没有提交", "",
                "<p>这份留言不是从本站的留言页提交的，或者留言页已经过期（本站重新启动过）。"
                "请<a href=\"/book\">回到留言页</a>重新填写。</p>"),
           403);
      return;
    }
    // The form is on a GBK page, so its fields arrive as GBK (the server
    // has decoded the form body into the parameters).
    std::string who = lz::GbkToUtf8(req.get_param_value("name"), lz::GbkInvalid::Drop).substr(0, 60);
    std::string msg = lz::GbkToUtf8(req.get_param_value("msg"), lz::GbkInvalid::Drop).substr(0, 600);
    // An empty message is not stored, but it still gets the redirect.
    if (!msg.empty()) {
      std::lock_guard<std::mutex> lock(m_bookMutex);
      m_book.emplace_back(who, msg);
      // At most 200 entries are kept: the 201st pushes out the oldest.
      if (m_book.size() > 200) m_book.erase(m_book.begin());
    }
    // The browser comes back to /book with a GET, so reloading the page does not post again.
    res.status = 303;
    res.set_header("Location", "/book");
  } else if (p == "/book") {
    // The lock is held while the page is built, so the list cannot change under BookPage.
    std::lock_guard<std::mutex> lock(m_bookMutex);
    Send(res, BookPage(m_book, m_formToken));
  } else if (p == "/bb1.html") {
    Send(res, BulletinPage(config));
  } else if (p == "/huashu.htm") {
    Send(res, TvGuidePage());
  } else if (p == "/portal" || p == "/portal/") {
    Send(res, PortalHome());
  } else if (p == "/portal/play") {
    Send(res, PortalPlayPage(config, Value(req, "playurl")));
  } else if (PathName(p, "/portal/", ".html", NotSlash, name)) {
    Send(res, PortalCodePage(ToUtf8Guess(name)));
  } else if (p == "/frank.php") {
    // A page is built whole before it is sent: its size is capped (the
    // largest list the box is measured with has 20,000 rows).
    int rows = std::clamp(IntValue(req, "rows", 0), 0, kMaxListRows);
    if (req.has_param("rand_url") || req.has_param("rand_bt")) {
      // rand_bt wins when both parameters are present.
      Send(res, RainbowListPage(req.has_param("rand_bt") ? "bt" : "url", rows ? rows : 12, m_listSeed));
    } else if (req.has_param("play") || req.has_param("info")) {
      std::string key = req.get_param_value(req.has_param("play") ? "play" : "info");
      // Example: "abc-12" gives prefix "abc" and id 12; "abc" with no dash gives the whole key and
      // id 0.
      size_t dash = key.find('-');
      int id = dash == std::string::npos ? 0 : std::atoi(key.c_str() + dash + 1);
      Send(res, RainbowPlayerPage(config, key.substr(0, dash), id));
    } else if (req.has_param("vod")) {
      // Base64 keeps "+" and "/" raw in the query; read it undecoded.
      Send(res, RainbowVodPage(config, TailValue(req.target, "vod")));
    } else {
      Send(res, RainbowStartPage());
    }
  } else if (p == "/pan" || p == "/pan/") {
    Send(res, CloudDiskPage());
  } else if (p == "/share/link") {
    Send(res, SharePage(Value(req, "shareid"), Value(req, "uk")));
  } else if (p == "/v6/qvod.html") {
    Send(res, QvodSamplePage(ToUtf8Guess(lz::PercentDecode(RawQueryText(req.target)))));
  } else if (p == "/demo/popup.html") {
    Send(res, PopupDemoPage());
  } else if (p == "/big") {
    auto body = std::make_shared<BigBody>();
    body->head = "<html><body>\r\n";
    body->line = PageBytes("<p>澜舟影视盒 throughput line 0123456789 abcdefghijklmnopqrstuvwxyz</p>\r\n");
    body->tail = "</body></html>\r\n";
    // mb is clamped to 0..200 in decimal megabytes; the default of 20 asks for 20,000,000 bytes.
    const std::uint64_t bytes = std::uint64_t(std::clamp(IntValue(req, "mb", 20), 0, 200)) * 1000 * 1000;
    // Only whole lines are used, and the tail is added after them, so the page may pass `bytes` by
    // up to the tail's size; mb=0 gives only head and tail.
    body->lines = bytes > body->head.size() ? (bytes - body->head.size()) / body->line.size() : 0;
    res.status = 200;
    res.set_content_provider(body->Size(), kHtml, [body](size_t offset, size_t length, http::DataSink& sink) {
      std::string chunk;
      // Each provider call makes at most 1 MiB, so memory per call stays bounded however large the
      // page.
      body->Write(offset, std::min<size_t>(length, 1 << 20), chunk);
      return sink.write(chunk.data(), chunk.size());
    });
  } else if (p == kVersionNotesPath) {
    res.status = 200;
    res.set_content(VersionNotesPage(config), "text/html; charset=utf-8");
  } else if (p == kReleaseNotesPath) {
    res.status = 200;
    res.set_content(ReleaseNotesPage(config), "text/html; charset=utf-8");
  } else if (!UpdateFileName(config).empty() && p == "/download/" + UpdateFileName(config)) {
    ServeUpdateFile(req, res);
  } else if (PathName(p, "/assets/", "", NotSlash, name) && FindWebAsset(name)) {
    ServeAsset(req, res, *FindWebAsset(name));
  } else if (PathName(
                 p, "/media/", "", [](unsigned char) { return true; }, name) &&
             SafeMediaName(name) && !m_mediaDir.empty()) {
    ServeMedia(req, res, name);
  } else {
    res.status = 404;
  }
  // A route that only set 404, or no matching route at all, gets the site's not-found page.
  if (res.status == 404 && res.body.empty()) Send(res, NotFoundPage(p), 404);
}

void Site::ServeMedia(const http::Request& req, http::Response& res, const std::string& name) {
  // The name, a single segment here, is joined under m_mediaDir, and its type comes from its
  // extension.
  ServeFile(req, res, m_mediaDir + "/" + name, MediaType(name));
}

void Site::ServeUpdateFile(const http::Request& req, http::Response& res) {
  ServeFile(req, res, Config().updateFile, "application/octet-stream");
}

}  // namespace lzsite
