#pragma once
// Who may use the site. It listens on loopback, but any web page in any
// browser on the machine can send it requests; only the box and the site's
// own pages are served:
//   - the Host must be one of the site's own names at its port (a page on
//     another name that resolves to 127.0.0.1 is refused);
//   - routes that open, fetch or write (/stream/, /relay, /download/, the
//     media probe /play/ and its HLS output /hls/, subtitles /subs/, every
//     POST) are refused when Origin or Sec-Fetch-Site say the request comes
//     from another site; requests without those headers (the box's own
//     libcurl reads, outside players) and plain navigations to pages pass;
//   - forms carry a per-run secret only the site's pages hold.
#include "Http.h"

#include <string>
#include <string_view>
#include <vector>

namespace lzsite {

// "host:port" (lower case, port always written) of an http(s) address;
// empty when it is none.
std::string AuthorityOf(std::string_view address);
// The port of an http(s) address (80/443 when it names none); 0 when none.
int PortOf(std::string_view address);

// The host:port names the site answers to: 127.0.0.1 and localhost at the
// port the request came in on and at the port of `base`, and base's own.
std::vector<std::string> OwnAuthorities(const std::string& base, int localPort);
// The ports the site is reached on: the request's and base's.
std::vector<int> OwnPorts(const std::string& base, int localPort);

// The Host header names the site itself (a missing or empty one does not).
bool OwnHost(const http::Request& req, const std::string& base);
// Origin (present and not the site's own, "null" included) or Sec-Fetch-Site
// (present and neither "same-origin" nor "none") says the request was made
// by a page of another site.
bool FromElsewhere(const http::Request& req, const std::string& base);
// Routes that open torrents, fetch other addresses or change state.
bool GuardedRoute(const std::string& method, const std::string& path);

// A fresh random secret (hex) for the site's forms.
std::string NewFormToken();
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace lzsite
