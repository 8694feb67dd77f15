// Bench driver for the update download: serves a file over HTTP on
// loopback, and downloads an address with DownloadWithProgress while it
// samples the process's resident memory, so the whole transfer can be
// timed against curl doing the same.
//
//   update_tool serve <file> <port-file>   serves <file> at /file on a free port
//   update_tool download <url> <out>       prints "<ms> <bytes> <rss-growth-KiB>"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "update/Downloader.h"
#include "update/UpdateInstaller.h"

namespace {

long RssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// One request per connection: read the request head, answer with the file.
void ServeConnection(int c, const char* path) {
  char buf[8192];
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, size_t(n));
  }
  int fd = ::open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(st.st_size) +
      "\r\nConnection: close\r\n\r\n";
  if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
  off_t off = 0;
  while (off < st.st_size)
    if (::sendfile(c, fd, &off, size_t(st.st_size - off)) <= 0) break;
  ::close(fd);
}

int Serve(const char* path, const char* portFile) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return 1;
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::ofstream(portFile) << ntohs(a.sin_port) << "\n";
  for (;;) {
    int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c, path] {
      ServeConnection(c, path);
      ::close(c);
    }).detach();
  }
}

int Download(const char* url, const char* out) {
  const long before = RssKiB();
  long peak = before;
  const auto start = std::chrono::steady_clock::now();
  // The bounds every update download runs with (deadline, minimum rate,
  // free space), the size cap raised above this file's size as a user raises
  // it for an update this large.
  lz::DownloadOptions options;
  lz::ApplyUpdateDownloadLimits(options);
  options.maxBytes = std::max<int64_t>(options.maxBytes, int64_t(2) << 30);
  lz::DownloadRequest r = lz::DownloadWithProgress(
      url, out, [&](int64_t, int64_t, int64_t, int64_t) { peak = std::max(peak, RssKiB()); }, options);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!r.Complete()) {
    std::fprintf(stderr, "update_tool: download incomplete (status %d, %lld of %lld)\n", r.status,
                 static_cast<long long>(r.received), static_cast<long long>(r.contentLength));
    return 1;
  }
  std::printf("%.1f %lld %ld\n", ms, static_cast<long long>(r.received), peak - before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "download") == 0) return Download(argv[2], argv[3]);
  std::fprintf(stderr, "usage: update_tool serve <file> <port-file> | download <url> <out>\n");
  return 2;
}
