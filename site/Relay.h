#pragma once
// GET /relay?u=<address>: the bytes of an http, https or ftp address passed
// through libcurl, so that a video element can play (and seek in) what it
// cannot read itself: ftp files, and servers that ignore Range.
#include "Http.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct sockaddr;

namespace lzsite {

// Only these schemes are relayed (redirects included).
bool RelayableAddress(const std::string& address);

// The Content-Type the relay answers with for what the upstream said
// (`upstreamType`, empty when it said nothing) about `address`; empty when
// the relay refuses it. Only media reaches the site's origin: video, audio,
// subtitles and HLS/DASH playlists. An address with a media extension is
// typed by that extension whatever its server says (servers' type tables are
// often wrong for media), unless the server calls it a page, XML or a script.
// Other addresses need a media type. Everything else is refused.
std::string RelayMediaType(const std::string& upstreamType, const std::string& address);

// Whether a Content-Type (lower case, without parameters) is one a browser
// would render or run: pages, XML, SVG, scripts, style sheets.
bool ActiveDocumentType(const std::string& base);

// Whether a connection to `addr` would reach the site itself: a loopback,
// unspecified or this machine's own address at one of `sitePorts`.
bool SiteAddress(const struct sockaddr* addr, const std::vector<int>& sitePorts);

// Answers the request: the upstream status, type and length, with the
// request's Range passed on (ftp: resumed at the offset). When the upstream
// ignores the Range, the bytes before it are skipped here and the answer is
// still 206. Memory per relay is bounded; a stalled upstream ends the
// response. Every connection, redirects and ftp data included, is checked
// with SiteAddress against `sitePorts`: the relay never reads the site
// itself (a relay of a relay of ... would hold every worker). Validators
// (ETag, Last-Modified) are passed on and If-Range is answered against them.
void Relay(const http::Request& req, http::Response& res, const std::string& address,
           const std::vector<int>& sitePorts);

// A small file (a subtitle beside a video) read whole with the relay's
// transfer: the same schemes, redirects, site check and type rule (media
// only). Fails (ok false, `error` Chinese) on an http error status, a body
// over `maxBytes`, a refused type or the deadline.
struct SmallFile {
  bool ok = false;
  long status = 0;  // the http status (0 for ftp or no answer)
  std::string body;
  std::string error;
};
SmallFile FetchSmallFile(const std::string& address, const std::vector<int>& sitePorts, std::size_t maxBytes,
                         std::chrono::seconds deadline);

}  // namespace lzsite
