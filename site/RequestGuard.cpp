/*
 * Decides whether a request names the site and comes from the site's own pages. AuthorityOf and
 * PortOf reduce an http(s) address to a lower-case "host:port". OwnPorts and OwnAuthorities build
 * the names the site answers to from `base` and the request's local port. OwnHost and
 * FromElsewhere check Host, Origin and Sec-Fetch-Site against those names, GuardedRoute picks the
 * routes where the origin check applies, and NewFormToken and SameSecret make and compare the
 * forms' secret.
 */
#include "RequestGuard.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "text/Hex.h"

namespace lzsite {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// "host:port" with the port written out; empty for a malformed authority.
std::string Normalized(std::string_view authority, int defaultPort) {
  std::string a = Lower(authority);
  if (a.empty()) return {};
  // A bracketed IPv6 host ends at ']'; any other host ends at its last ':'. For example,
  // "[::1]:8080" gives hostEnd 5 and the result "[::1]:8080", and "Example.COM" has no ':' so it
  // becomes "example.com:80".
  size_t hostEnd = a.front() == '[' ? a.find(']') : a.rfind(':');
  if (a.front() == '[') {
    if (hostEnd == std::string::npos) return {};
    ++hostEnd;
  }
  // hostEnd equals the size only for a bracketed host with no port, as in "[::1]", which gives
  // "[::1]:80".
  if (hostEnd == std::string::npos || hostEnd == a.size()) return a + ":" + std::to_string(defaultPort);
  // Refuses "[::1]x" (no ':' after ']') and ":80" (empty host).
  if (a[hostEnd] != ':' || hostEnd == 0) return {};
  std::string port = a.substr(hostEnd + 1);
  // At most five digits keeps stoi in range. "host:" and "host:8a" give empty, and "a:007" becomes
  // "a:7".
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return {};
  return a.substr(0, hostEnd) + ":" + std::to_string(std::stoi(port));
}

int DefaultPort(std::string_view address) {
  const std::string a = Lower(address.substr(0, 8));
  if (a.rfind("http://", 0) == 0) return 80;
  if (a.rfind("https://", 0) == 0) return 443;
  // Any other scheme, ftp included, gives 0, which AuthorityOf turns into an empty result.
  return 0;
}

}  // namespace

std::string AuthorityOf(std::string_view address) {
  const int port = DefaultPort(address);
  if (!port) return {};
  address.remove_prefix(address.find("://") + 3);
  return Normalized(address.substr(0, address.find_first_of("/?#")), port);
}

int PortOf(std::string_view address) {
  const std::string a = AuthorityOf(address);
  // AuthorityOf always writes a port, so the text after the last ':' is a number.
  return a.empty() ? 0 : std::stoi(a.substr(a.rfind(':') + 1));
}

std::vector<int> OwnPorts(const std::string& base, int localPort) {
  std::vector<int> ports;
  if (localPort > 0) ports.push_back(localPort);
  const int b = PortOf(base);
  // Adds base's port only when it differs, so the list holds no duplicates. A localPort of 0
  // leaves only base's port.
  if (b > 0 && b != localPort) ports.push_back(b);
  return ports;
}

std::vector<std::string> OwnAuthorities(const std::string& base, int localPort) {
  std::vector<std::string> own;
  for (int port : OwnPorts(base, localPort)) {
    own.push_back("127.0.0.1:" + std::to_string(port));
    own.push_back("localhost:" + std::to_string(port));
  }
  const std::string b = AuthorityOf(base);
  if (!b.empty() && !Has(own, b)) own.push_back(b);
  return own;
}

bool OwnHost(const http::Request& req, const std::string& base) {
  // A Host without a port is taken as port 80, and a missing Host normalizes to empty and is
  // refused.
  const std::string host = Normalized(req.get_header_value("Host"), 80);
  return !host.empty() && Has(OwnAuthorities(base, req.local_port), host);
}

bool FromElsewhere(const http::Request& req, const std::string& base) {
  if (req.has_header("Origin")) {
    // Lower-cased: an origin's scheme and host are case-insensitive.
    const std::string origin = Lower(req.get_header_value("Origin"));
    // Only an http origin can match. An https origin or the literal "null" yields an empty
    // authority and counts as another site.
    const std::string authority = origin.rfind("http://", 0) == 0 ? Normalized(origin.substr(7), 80) : std::string();
    if (authority.empty() || !Has(OwnAuthorities(base, req.local_port), authority)) return true;
  }
  if (req.has_header("Sec-Fetch-Site")) {
    const std::string site = Lower(req.get_header_value("Sec-Fetch-Site"));
    // "same-site" and "cross-site" both count as elsewhere.
    if (site != "same-origin" && site != "none") return true;
  }
  return false;
}

bool GuardedRoute(const std::string& method, const std::string& path) {
  return method == "POST" || path.rfind("/stream/", 0) == 0 || path == "/relay" || path.rfind("/download/", 0) == 0 ||
         path.rfind("/subs/", 0) == 0 || path.rfind("/play/", 0) == 0 || path.rfind("/hls/", 0) == 0;
}

std::string NewFormToken() {
  std::uint8_t bytes[16] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    // A failed call (-1) adds nothing, and the loop retries until all 16 bytes are filled.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += size_t(n);
  }
  return lz::HexText(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  // Every byte is compared, so the loop's running time does not depend on where the first
  // difference lies. Empty strings never match, even each other.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace lzsite
