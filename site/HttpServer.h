#pragma once
// A small HTTP/1.1 server for the site: one thread per connection, one
// request per connection. The request target is kept exactly as sent:
// cloud-play addresses carry a whole link, "?" and "&" included, in their
// query, which stricter servers refuse.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lzsite {

struct HttpRequest {
  std::string method;
  std::string target;  // raw, as in the request line
  std::string path;    // target up to "?", percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First header of that name (ASCII case ignored), empty when absent.
  std::string Header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/html; charset=gbk";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  ~HttpServer();
  // Binds to host:port; false when the port is taken.
  bool Bind(const std::string& host, int port);
  // Serves until the process ends.
  void Run(const Handler& handler);

 private:
  int m_fd = -1;
};

}  // namespace lzsite
