// The client side of bench/stream.sh's latency figures, in one process so
// that the time measured is the server's and not that of starting curl, sed
// and awk between the requests (a few milliseconds each on a loaded
// machine, against a figure of a few tens of milliseconds):
//   first_bytes open BASE LINK COUNT EXPECT
//     asks BASE/stream/open?u=LINK, as the player page does, then the first
//     COUNT bytes of the file it names (BASE/stream/HASH/-1);
//   first_bytes get URL FROM COUNT EXPECT
//     asks URL for COUNT bytes from byte FROM.
// The bytes must equal the file EXPECT. Prints the milliseconds from the
// first request to the last byte; exits 1 with a message otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "first_bytes: %s\n", why.c_str());
  std::exit(1);
}

struct Url {
  std::string host;
  int port = 80;
  std::string target;
};

// http://127.0.0.1:PORT/target only: the bench talks to loopback servers.
Url ParseUrl(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) Fail("not an http address: " + url);
  const size_t hostAt = scheme.size();
  const size_t slash = url.find('/', hostAt);
  const std::string authority = url.substr(hostAt, slash == std::string::npos ? std::string::npos : slash - hostAt);
  Url u;
  const size_t colon = authority.rfind(':');
  u.host = authority.substr(0, colon);
  if (colon != std::string::npos) u.port = std::atoi(authority.c_str() + colon + 1);
  u.target = slash == std::string::npos ? "/" : url.substr(slash);
  return u;
}

std::string Encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One GET; returns the status and the body (read to its Content-Length).
int Get(const Url& u, const std::string& extraHeaders, std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) Fail("no socket");
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(u.port));
  if (::inet_pton(AF_INET, u.host.c_str(), &a.sin_addr) != 1) Fail("not a loopback address: " + u.host);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("cannot connect to " + u.host);
  const std::string request = "GET " + u.target + " HTTP/1.1\r\nHost: " + u.host + ":" + std::to_string(u.port) +
                              "\r\n" + extraHeaders + "Connection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) Fail("cannot send");
  std::string in;
  char buf[65536];
  size_t headEnd = std::string::npos;
  long long length = -1;
  for (;;) {
    if (headEnd != std::string::npos && length >= 0 && in.size() >= headEnd + 4 + size_t(length)) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, size_t(n));
    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::string head = in.substr(0, headEnd);
      for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("\r\ncontent-length:");
      if (at != std::string::npos) length = std::atoll(head.c_str() + at + 17);
    }
  }
  ::close(fd);
  if (headEnd == std::string::npos) Fail("no answer from " + u.target);
  body = in.substr(headEnd + 4, length >= 0 ? size_t(length) : std::string::npos);
  return std::atoi(in.c_str() + in.find(' ') + 1);
}

std::string Range(long long from, long long count) {
  return "Range: bytes=" + std::to_string(from) + "-" + std::to_string(from + count - 1) + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || (std::string(argv[1]) != "open" && std::string(argv[1]) != "get")) {
    std::fprintf(stderr, "usage: first_bytes open BASE LINK COUNT EXPECT | get URL FROM COUNT EXPECT\n");
    return 2;
  }
  const bool open = std::string(argv[1]) == "open";
  std::ifstream expectFile(argv[5], std::ios::binary);
  const std::string expect((std::istreambuf_iterator<char>(expectFile)), std::istreambuf_iterator<char>());
  const long long count = std::atoll(argv[4]);

  const auto t0 = std::chrono::steady_clock::now();
  std::string body;
  Url file;
  long long from = 0;
  if (open) {
    Url base = ParseUrl(argv[2]);
    Url ask = base;
    ask.target = "/stream/open?u=" + Encode(argv[3]);
    const int status = Get(ask, "", body);
    const size_t at = body.find("\"infohash\":\"");
    if (status != 200 || at == std::string::npos) Fail("the site did not open the link: " + body);
    file = base;
    file.target = "/stream/" + body.substr(at + 12, 40) + "/-1";
  } else {
    file = ParseUrl(argv[2]);
    from = std::atoll(argv[3]);
  }
  const int status = Get(file, Range(from, count), body);
  const auto t1 = std::chrono::steady_clock::now();
  if (status != 206) Fail("the range answered " + std::to_string(status));
  if (body != expect) Fail("the bytes differ from the file");
  std::printf("%.1f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
  return 0;
}
