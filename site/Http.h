#pragma once
// The site's request and response types, as its routes see them. The
// server (SiteServer.h) parses each request once, while it arrives, and
// hands a whole one to a route on a worker thread; a route fills in the
// response: a body, or a content provider that writes it as data arrives.
#include <cstddef>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <string_view>

namespace lzsite {

class SiteServer;

namespace http {

using Server = ::lzsite::SiteServer;

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;
using Params = std::multimap<std::string, std::string>;
using Match = std::smatch;

// Where a content provider writes. write() sends the bytes now (on the
// worker that answers the request) and is false once the client is gone or
// stopped reading; done() ends a chunked body.
struct DataSink {
  std::function<bool(const char* data, size_t size)> write;
  std::function<void()> done;
  std::function<bool()> is_writable;
};

// `offset`: bytes of the body written so far; `length`: how many are still
// wanted. False ends the response early (the connection is closed).
using ContentProvider = std::function<bool(size_t offset, size_t length, DataSink& sink)>;
using ContentProviderWithoutLength = std::function<bool(size_t offset, DataSink& sink)>;
using ContentProviderResourceReleaser = std::function<void(bool success)>;

struct Request {
  std::string method;
  // The target exactly as sent ("/index.php?u=magnet:?xt=...#x" included).
  std::string target;
  // The target's path (before the first "?"), percent-decoded.
  std::string path;
  Params params;
  Headers headers;
  std::string body;
  Match matches;
  int version = 11;  // 10 or 11
  int local_port = 0;
  std::string remote_addr;
  int remote_port = 0;

  bool has_header(const std::string& key) const;
  std::string get_header_value(const std::string& key, size_t id = 0) const;
  size_t get_header_value_count(const std::string& key) const;
  void set_header(const std::string& key, const std::string& value);
  bool has_param(const std::string& key) const;
  std::string get_param_value(const std::string& key, size_t id = 0) const;
  size_t get_param_value_count(const std::string& key) const;
};

struct Response {
  int status = -1;  // -1: not set by the route (200 when it returns)
  Headers headers;
  std::string body;

  size_t content_length_ = 0;
  ContentProvider content_provider_;
  ContentProviderResourceReleaser content_provider_resource_releaser_;
  bool is_chunked_content_provider_ = false;

  bool has_header(const std::string& key) const;
  std::string get_header_value(const std::string& key, size_t id = 0) const;
  // Values with a line break in them are dropped (no header injection).
  void set_header(const std::string& key, const std::string& value);
  void set_redirect(const std::string& url, int status = 302);
  void set_content(const char* data, size_t size, const std::string& contentType);
  void set_content(std::string body, const std::string& contentType);
  void set_content_provider(size_t length, const std::string& contentType, ContentProvider provider,
                            ContentProviderResourceReleaser releaser = nullptr);
  void set_chunked_content_provider(const std::string& contentType, ContentProviderWithoutLength provider,
                                    ContentProviderResourceReleaser releaser = nullptr);
};

using Handler = std::function<void(const Request&, Response&)>;
enum class HandlerResponse { Handled, Unhandled };
using HandlerWithResponse = std::function<HandlerResponse(const Request&, Response&)>;

// Percent-decoding as the routes see their parameters ("%uXXXX" too; "+"
// is a blank in a query).
std::string DecodeUrl(std::string_view s, bool plusToSpace);
// "a=1&b=2" into params: split at "&", each at its first "=", both sides
// decoded; empty keys are skipped.
void ParseQuery(std::string_view query, Params& params);
// Fills path and params from target (and a form body's params).
void ParseTarget(Request& req);

}  // namespace http
}  // namespace lzsite
