#include "Relay.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "ByteRange.h"
#include "SitePages.h"
#include "SiteRoutes.h"
#include "stream/ByteRange.h"
#include "stream/MediaType.h"
#include "UpstreamTransfer.h"

namespace lzsite {
namespace {

using namespace upstream;

bool EndsWithMpd(const std::string& path) {
  return path.size() >= 4 && Lower(path.substr(path.size() - 4)) == ".mpd";
}

bool SameAddress(const sockaddr* a, const sockaddr* b) {
  if (!a || !b || a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
  if (a->sa_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// One of this machine's interface addresses (a LAN address reaches the
// site as well as loopback does when it listens on every address).
bool InterfaceAddress(const sockaddr* addr) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) found = SameAddress(i->ifa_addr, addr);
  ::freeifaddrs(list);
  return found;
}

void Refuse(http::Response& res, int status, const std::string& why, const std::string& address) {
  res.status = status;
  res.set_content(PageBytes(RelayErrorPage(why, address)), "text/html; charset=gbk");
}

// Streams the transfer's bytes into the response: `skip` bytes dropped
// first (an upstream that ignored the Range), then `length` bytes, or to
// the end when length < 0.
void Stream(http::Response& res, std::shared_ptr<Transfer> t, std::uint64_t skip, std::int64_t length,
            const std::string& type) {
  auto skipLeft = std::make_shared<std::uint64_t>(skip);
  auto pull = [t, skipLeft](size_t want, http::DataSink& sink) -> int {
    // 1: wrote, 0: ended cleanly, -1: failed
    for (;;) {
      if (!t->PumpUntilData(std::chrono::steady_clock::now() + std::chrono::seconds(kStallSeconds))) return -1;
      if (!t->Buffered()) return t->Done() && t->Result() == CURLE_OK ? 0 : -1;
      if (*skipLeft > 0) {
        *skipLeft -= t->Take(size_t(std::min<std::uint64_t>(*skipLeft, 1 << 16))).size();
        continue;
      }
      std::string chunk = t->Take(std::min<size_t>(want, 1 << 16));
      return sink.write(chunk.data(), chunk.size()) ? 1 : -1;
    }
  };
  if (length >= 0) {
    res.set_content_provider(size_t(length), type, [pull](size_t, size_t want, http::DataSink& sink) {
      // Fewer bytes than announced: end the response so the player asks again.
      return pull(want, sink) == 1;
    });
  } else {
    res.set_chunked_content_provider(type, [pull](size_t, http::DataSink& sink) {
      int r = pull(1 << 16, sink);
      if (r == 0) sink.done();
      return r >= 0;
    });
  }
}

}  // namespace

bool RelayableAddress(const std::string& address) {
  std::string a = Lower(address.substr(0, 8));
  return StartsWith(a, "http://") || StartsWith(a, "https://") || StartsWith(a, "ftp://");
}

bool ActiveDocumentType(const std::string& base) {
  static const char* const kActive[] = {"text/html", "application/xhtml+xml", "image/svg+xml", "text/xml",
                                        "application/xml", "text/javascript", "application/javascript",
                                        "application/x-javascript", "application/ecmascript", "text/css"};
  for (const char* t : kActive)
    if (base == t) return true;
  return base.size() > 4 && base.compare(base.size() - 4, 4, "+xml") == 0;
}

std::string RelayMediaType(const std::string& upstreamType, const std::string& address) {
  using lz::stream::MediaKind;
  std::string base = Lower(Trim(upstreamType.substr(0, upstreamType.find(';'))));
  const std::string path = address.substr(0, address.find_first_of("?#"));
  const MediaKind kind = lz::stream::MediaKindForPath(path);
  const bool mediaName = kind == MediaKind::kVideo || kind == MediaKind::kAudio || kind == MediaKind::kSubtitle ||
                         kind == MediaKind::kPlaylist;
  // An HLS stream's fMP4 segments, which servers often leave untyped.
  const bool fmp4Segment = path.size() > 4 && Lower(path.substr(path.size() - 4)) == ".m4s";
  if (base.empty() || base == "application/octet-stream" || base == "binary/octet-stream" ||
      base == "application/x-download" || base == "application/force-download")
    return fmp4Segment ? std::string("video/iso.segment")
           : mediaName ? lz::stream::MediaTypeForPath(path)
                       : std::string();
  // A DASH manifest sent as plain text is not typed by its name: the page
  // never plays manifests.
  if (base == "text/plain" && kind == MediaKind::kPlaylist && EndsWithMpd(path)) return {};
  if (StartsWith(base, "video/") || StartsWith(base, "audio/")) return upstreamType;
  static const char* const kMedia[] = {
      "application/x-subrip",          "text/vtt",
      "text/x-ssa",                    "application/vnd.apple.mpegurl",
      "application/x-mpegurl",         "application/dash+xml",
      "application/ogg",               "application/mp4",
      "application/vnd.rn-realmedia",  "application/vnd.rn-realmedia-vbr",
      "application/mp2t",
  };
  for (const char* t : kMedia)
    if (base == t) return upstreamType;
  // A type that a browser would run as a page or script is never passed on,
  // whatever the name says.
  if (ActiveDocumentType(base)) return {};
  // Servers type files by tables of their own, and those tables are often
  // wrong for media (".ts" is a Qt translation in Debian's, subtitles come
  // as plain text): a media name is typed by its extension. What the bytes
  // really are is for the probe to say.
  if (mediaName) return lz::stream::MediaTypeForPath(path);
  return {};
}

bool SiteAddress(const sockaddr* addr, const std::vector<int>& sitePorts) {
  if (!addr) return false;
  int port = 0;
  bool local = false;
  if (addr->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(addr);
    port = ntohs(a->sin_port);
    const std::uint32_t ip = ntohl(a->sin_addr.s_addr);
    local = (ip >> 24) == 127 || ip == 0;
  } else if (addr->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(addr);
    port = ntohs(a->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      const std::uint8_t* b = a->sin6_addr.s6_addr;
      local = b[12] == 127 || (b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0);
    } else {
      local = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr);
    }
  } else {
    return false;
  }
  if (std::find(sitePorts.begin(), sitePorts.end(), port) == sitePorts.end()) return false;
  return local || InterfaceAddress(addr);
}

void Relay(const http::Request& req, http::Response& res, const std::string& address,
           const std::vector<int>& sitePorts) {
  // Whatever comes back is never a document of the site: no script, no
  // plugin, no reading of the site's other answers.
  res.set_header("Content-Security-Policy", "sandbox; default-src 'none'");
  if (!res.has_header("X-Content-Type-Options")) res.set_header("X-Content-Type-Options", "nosniff");
  if (!RelayableAddress(address)) {
    Refuse(res, 400, "只能转发 http、https 或 ftp 地址。", address);
    return;
  }
  const bool ftp = StartsWith(Lower(address.substr(0, 6)), "ftp://");
  const bool head = req.method == "HEAD";
  const char* kSelf = "本站不转发它自己的地址。";
  auto refuseType = [&](const std::string& type) {
    Refuse(res, 403,
           "本站只转发视频、音频和字幕。这个地址的内容是 " + (type.empty() ? std::string("未知类型") : type) +
               "，不予转发。",
           address);
  };

  // The size first, so that ranges can be checked and answered exactly; an
  // ftp server tells it with SIZE, an http server in its headers.
  auto probe = std::make_shared<Transfer>(sitePorts);
  std::int64_t size = -1;
  if (!probe->Start(address, "", true) ||
      !probe->PumpUntilDone(std::chrono::steady_clock::now() + kFirstByteDeadline)) {
    Refuse(res, 504, "源站没有及时回应。", address);
    return;
  }
  if (probe->Result() != CURLE_OK) {
    if (probe->ReachedSite())
      Refuse(res, 403, kSelf, address);
    else
      Refuse(res, 502, std::string("无法读取这个地址：") + probe->Error(), address);
    return;
  }
  long status = ftp ? 200 : probe->Status();
  if (!ftp && status >= 400 && status != 405 && status != 501) {
    Refuse(res, status == 404 ? 404 : 502, "源站回应 " + std::to_string(status) + "。", address);
    return;
  }
  // A server that refuses HEAD tells no size, type or validators; the body
  // is then passed on as it comes, and typed by the GET's headers.
  const bool told = ftp || (status >= 200 && status < 300);
  size = told ? probe->Length() : -1;
  const std::string upstreamType = ftp ? std::string() : probe->Header("content-type");
  std::string type = RelayMediaType(upstreamType, address);
  if (told && type.empty()) {
    refuseType(upstreamType);
    return;
  }
  const std::string etag = told ? probe->Header("etag") : std::string();
  const std::string lastModified = told ? probe->Header("last-modified") : std::string();
  probe.reset();
  if (!etag.empty()) res.set_header("ETag", etag);
  if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);

  // An If-Range that names another version than the upstream's asks for
  // the whole body.
  const std::string rangeHeader =
      lz::stream::EffectiveRange(req.get_header_value("Range"), req.get_header_value("If-Range"), etag, lastModified);
  ByteRange r;
  if (size >= 0) {
    r = ResolveRange(rangeHeader, std::uint64_t(size));
    res.set_header("Accept-Ranges", "bytes");
    if (r.kind == ByteRange::kUnsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", ContentRange(r, std::uint64_t(size)));
      return;
    }
  }
  const bool part = size > 0 && r.kind == ByteRange::kPart;
  if (size == 0 || (head && told)) {
    res.status = part ? 206 : 200;
    if (part) res.set_header("Content-Range", ContentRange(r, std::uint64_t(size)));
    res.set_header("Content-Type", type);
    if (size >= 0) res.set_header("Content-Length", std::to_string(part ? r.Length() : std::uint64_t(size)));
    return;
  }

  auto t = std::make_shared<Transfer>(sitePorts);
  std::string range = part ? std::to_string(r.first) + "-" + std::to_string(r.last) : std::string();
  if (!t->Start(address, range, false) || !t->PumpUntilData(std::chrono::steady_clock::now() + kFirstByteDeadline)) {
    Refuse(res, 504, "源站没有及时回应。", address);
    return;
  }
  if (!t->Buffered() && t->Result() != CURLE_OK) {
    if (t->ReachedSite())
      Refuse(res, 403, kSelf, address);
    else
      Refuse(res, 502, std::string("无法读取这个地址：") + t->Error(), address);
    return;
  }
  if (!ftp) {
    // The body's own type decides: it is what the browser would get.
    const std::string bodyType = t->Header("content-type");
    if (!bodyType.empty() || !told) {
      type = RelayMediaType(bodyType, address);
      if (type.empty()) {
        refuseType(bodyType);
        return;
      }
    }
    if (etag.empty() && !t->Header("etag").empty()) res.set_header("ETag", t->Header("etag"));
    if (lastModified.empty() && !t->Header("last-modified").empty())
      res.set_header("Last-Modified", t->Header("last-modified"));
  }
  if (head) {
    res.status = 200;
    res.set_header("Content-Type", type);
    return;
  }
  res.status = part ? 206 : 200;
  if (part) res.set_header("Content-Range", ContentRange(r, std::uint64_t(size)));
  // An http server that ignored the Range sends the whole body: skip to the
  // start here. ftp resumes at the offset itself.
  std::uint64_t skip = part && !ftp && t->Status() != 206 ? r.first : 0;
  std::int64_t length = size < 0 ? -1 : std::int64_t(part ? r.Length() : std::uint64_t(size));
  Stream(res, std::move(t), skip, length, type);
}

SmallFile FetchSmallFile(const std::string& address, const std::vector<int>& sitePorts, std::size_t maxBytes,
                         std::chrono::seconds deadline) {
  SmallFile out;
  if (!RelayableAddress(address)) {
    out.error = "只能读取 http、https 或 ftp 地址";
    return out;
  }
  const bool ftp = StartsWith(Lower(address.substr(0, 6)), "ftp://");
  const auto until = std::chrono::steady_clock::now() + deadline;
  Transfer t(sitePorts);
  if (!t.Start(address, "", false)) {
    out.error = "无法读取这个地址";
    return out;
  }
  for (;;) {
    if (!t.PumpUntilData(until)) {
      out.error = "源站没有及时回应";
      return out;
    }
    if (!ftp && t.Status() >= 400) break;
    if (!t.Buffered()) break;
    out.body += t.Take(kBufferCap);
    if (out.body.size() > maxBytes) {
      out.body.clear();
      out.error = "文件太大";
      return out;
    }
  }
  out.status = ftp ? 0 : t.Status();
  if (t.ReachedSite()) {
    out.error = "本站不读取它自己的地址";
  } else if (!ftp && out.status >= 400) {
    out.error = "源站回应 " + std::to_string(out.status);
  } else if (t.Result() != CURLE_OK) {
    out.error = std::string("无法读取这个地址：") + t.Error();
  } else if (!ftp && RelayMediaType(t.Header("content-type"), address).empty()) {
    out.error = "这个地址的内容不是字幕";
  } else {
    out.ok = true;
    return out;
  }
  out.body.clear();
  return out;
}

}  // namespace lzsite
