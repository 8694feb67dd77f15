// The site's request handling over arbitrary input: the request line as it
// arrives, the request head filter, the routes fed with any target, method,
// body and Range behind the guard (Host, Origin, Sec-Fetch-Site and the
// form secret vary with the input), the Range resolver and the cloud-play
// page for any link. /relay is left out: it would reach for the network.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ByteRange.h"
#include "CloudPlay.h"
#include "SiteRoutes.h"
#include "RequestGuard.h"
#include "SiteServer.h"

namespace {

lzsite::Site& TheSite() {
  static lzsite::Site* site = [] {
    auto dir = std::filesystem::temp_directory_path() / "lz-site-fuzz-media";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "demo.webm", std::ios::binary) << std::string(1000, 'x');
    lzsite::SiteConfig c;
    c.base = "http://127.0.0.1:8620";
    c.version = "4.2";
    c.rainbowBase = c.base + "/frank.php?vod=";
    c.demoFile = "demo.webm";
    c.demoMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    return new lzsite::Site(c, dir.string(), nullptr);
  }();
  return *site;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  // target \n range \n body
  size_t nl1 = in.find('\n');
  std::string target = in.substr(0, nl1);
  std::string rest = nl1 == std::string::npos ? std::string() : in.substr(nl1 + 1);
  size_t nl2 = rest.find('\n');
  std::string range = rest.substr(0, nl2);
  std::string body = nl2 == std::string::npos ? std::string() : rest.substr(nl2 + 1);

  lzsite::ResolveRange(range, size);
  lzsite::PlayBlock(target);
  lzsite::PlayBlock(lzsite::CopiedLink(target));

  if (lzsite::RequestPath(target).rfind("/relay", 0) == 0) return 0;
  lzsite::http::Request req;
  req.method = !body.empty() ? "POST" : (size % 2 ? "GET" : "HEAD");
  req.target = target;
  // "TOKEN" in a body stands for this run's form secret.
  for (size_t at; (at = body.find("TOKEN")) != std::string::npos;) body.replace(at, 5, TheSite().FormToken());
  req.body = body;
  if (!range.empty()) req.set_header("Range", range);
  // Who asks: mostly the box or the site's own pages, so that the routes
  // behind the guard are reached; else a foreign Host or a foreign page.
  switch ((size / 2) % 6) {
    case 0:
      req.set_header("Host", "127.0.0.1:8620");
      break;
    case 1:
      req.set_header("Host", "localhost:8620");
      req.set_header("Origin", "http://localhost:8620");
      req.set_header("Sec-Fetch-Site", "same-origin");
      break;
    case 2:
      req.set_header("Host", "127.0.0.1:8620");
      req.set_header("Sec-Fetch-Site", "none");
      break;
    case 3:
      req.set_header("Host", "evil.example:8620");
      break;
    case 4:
      req.set_header("Host", "127.0.0.1:8620");
      req.set_header("Origin", "null");
      req.set_header("Sec-Fetch-Site", "cross-site");
      break;
    default:
      // no Host at all
      break;
  }
  // Path and parameters as the server fills them in (a form body's too).
  if (!body.empty()) req.set_header("Content-Type", "application/x-www-form-urlencoded");
  lzsite::http::ParseTarget(req);
  lzsite::http::Response res;
  TheSite().Handle(req, res);
  if (res.status < 100 || res.status > 599) __builtin_trap();
  if (res.content_provider_) {
    // The first few KiB of a streamed answer.
    lzsite::http::DataSink sink;
    size_t written = 0;
    sink.write = [&](const char*, size_t n) {
      written += n;
      return true;
    };
    sink.is_writable = [] { return true; };
    sink.done = [] {};
    size_t length = res.content_length_ ? std::min<size_t>(res.content_length_, 4096) : 4096;
    while (written < length && res.content_provider_(written, length - written, sink)) {
    }
  }
  return 0;
}
