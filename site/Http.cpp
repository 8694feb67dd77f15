/*
 * Request and response types, plus the decoding that fills a request from its target and body.
 * ParseTarget splits the target at the first '?' and decodes the path without turning '+' into a
 * space. It parses the query, and for a form POST also the body, into the same params. DecodeUrl
 * handles %XX and %uXXXX escapes. Both set_header methods drop any key or value holding CR or LF,
 * and each response content setter resets what an earlier one left.
 */
#include "Http.h"

#include <algorithm>
#include <cctype>

namespace lzsite::http {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes at most three bytes; the only caller passes four hex digits, so cp is below 0x10000. For
// example, 0x4E2D gives E4 B8 AD.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Returns the id-th value stored under key, in map order. An id past the last value gives an empty
// string, just as an absent key does.
template <class Map>
std::string ValueOf(const Map& m, const std::string& key, size_t id) {
  auto range = m.equal_range(key);
  auto it = range.first;
  for (size_t i = 0; i < id && it != range.second; ++i) ++it;
  return it == range.second ? std::string() : it->second;
}

}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  // Bytes are lowercased as unsigned char, so only ASCII letters fold and non-ASCII bytes compare
  // by value.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

bool Request::has_header(const std::string& key) const { return headers.find(key) != headers.end(); }
std::string Request::get_header_value(const std::string& key, size_t id) const { return ValueOf(headers, key, id); }
size_t Request::get_header_value_count(const std::string& key) const { return headers.count(key); }
void Request::set_header(const std::string& key, const std::string& value) {
  // A header with CR or LF is silently not stored, so no value can add a header line.
  if (!HasLineBreak(key) && !HasLineBreak(value)) headers.emplace(key, value);
}
bool Request::has_param(const std::string& key) const { return params.find(key) != params.end(); }
std::string Request::get_param_value(const std::string& key, size_t id) const { return ValueOf(params, key, id); }
size_t Request::get_param_value_count(const std::string& key) const { return params.count(key); }

bool Response::has_header(const std::string& key) const { return headers.find(key) != headers.end(); }
std::string Response::get_header_value(const std::string& key, size_t id) const { return ValueOf(headers, key, id); }
void Response::set_header(const std::string& key, const std::string& value) {
  if (!HasLineBreak(key) && !HasLineBreak(value)) headers.emplace(key, value);
}
void Response::set_redirect(const std::string& url, int s) {
  // A URL with a line break leaves headers and status unchanged. Otherwise a status outside
  // 300–399 becomes 302, so set_redirect(url, 200) answers 302.
  if (HasLineBreak(url)) return;
  set_header("Location", url);
  status = s >= 300 && s < 400 ? s : 302;
}
void Response::set_content(const char* data, size_t size, const std::string& contentType) {
  set_content(std::string(data, size), contentType);
}
void Response::set_content(std::string b, const std::string& contentType) {
  body = std::move(b);
  // set_header only emplaces, which would not replace an earlier Content-Type, so it is erased
  // first.
  headers.erase("Content-Type");
  set_header("Content-Type", contentType);
  // The provider state is cleared so that an earlier provider cannot stream in place of this body.
  content_length_ = 0;
  content_provider_ = nullptr;
  content_provider_resource_releaser_ = nullptr;
  is_chunked_content_provider_ = false;
}
void Response::set_content_provider(size_t length, const std::string& contentType, ContentProvider provider,
                                    ContentProviderResourceReleaser releaser) {
  headers.erase("Content-Type");
  set_header("Content-Type", contentType);
  body.clear();
  content_length_ = length;
  // An empty body needs no provider.
  if (length > 0) content_provider_ = std::move(provider);
  content_provider_resource_releaser_ = std::move(releaser);
  is_chunked_content_provider_ = false;
}
void Response::set_chunked_content_provider(const std::string& contentType, ContentProviderWithoutLength provider,
                                            ContentProviderResourceReleaser releaser) {
  headers.erase("Content-Type");
  set_header("Content-Type", contentType);
  body.clear();
  content_length_ = 0;
  // The chunked provider is wrapped into the sized signature with the length argument ignored.
  // content_length_ stays 0 because the length is not known.
  content_provider_ = [provider = std::move(provider)](size_t offset, size_t, DataSink& sink) {
    return provider(offset, sink);
  };
  content_provider_resource_releaser_ = std::move(releaser);
  is_chunked_content_provider_ = true;
}

std::string DecodeUrl(std::string_view s, bool plusToSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // "%uXXXX" needs 'u' or 'U' and four hex digits at i+2..i+5. "%u4E2D" gives E4 B8 AD. A bad
    // digit falls through to the %XX check, where 'u' is no hex digit, so the '%' is kept as
    // written.
    if (s[i] == '%' && i + 5 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
      unsigned cp = 0;
      bool ok = true;
      for (size_t k = 2; k < 6; ++k) {
        int d = HexDigit(s[i + k]);
        if (d < 0) ok = false;
        cp = cp * 16 + unsigned(std::max(d, 0));
      }
      if (ok) {
        AppendUtf8(out, cp);
        i += 5;
        continue;
      }
    }
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Any byte may result, NUL included. In a path, "%2F" becomes '/'.
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // ParseTarget passes false for the path, so "/a+b" keeps its '+'; query and body pass true.
    out += plusToSpace && s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

// Params are appended, never cleared, and a repeated key is stored again. "a=1&b&a=2" gives a:"1",
// b:"" and a:"2". A part with an empty key, such as "" or "=x", is skipped.
void ParseQuery(std::string_view query, Params& params) {
  size_t from = 0;
  while (from <= query.size()) {
    size_t amp = query.find('&', from);
    std::string_view part = query.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    if (!key.empty())
      params.emplace(DecodeUrl(key, true),
                     eq == std::string_view::npos ? std::string() : DecodeUrl(part.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
}

void ParseTarget(Request& req) {
  // The target is split before decoding, so an encoded "%3F" stays inside the path.
  const size_t q = req.target.find('?');
  req.path = DecodeUrl(std::string_view(req.target).substr(0, q), false);
  req.params.clear();
  if (q != std::string::npos) ParseQuery(std::string_view(req.target).substr(q + 1), req.params);
  // A prefix match, so "application/x-www-form-urlencoded; charset=gbk" also counts. Only the
  // first Content-Type value is checked.
  if (req.method == "POST" &&
      req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
    ParseQuery(req.body, req.params);
}

}  // namespace lzsite::http
