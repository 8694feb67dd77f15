#pragma once
// Sockets on 127.0.0.1 for tests and benchmarks: a free port for a program
// to listen on, and bound or listening sockets for servers of their own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lz::test {

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 on a port
// the system picks, written to `port`; -1 (and `port` 0) on failure.
inline int BindLoopback(int type, int& port) {
  port = 0;
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A TCP socket listening on 127.0.0.1, its port written to `port`; -1 on failure.
inline int ListenLoopback(int& port, int backlog = 16) {
  const int fd = BindLoopback(SOCK_STREAM, port);
  if (fd >= 0 && ::listen(fd, backlog) != 0) {
    ::close(fd);
    port = 0;
    return -1;
  }
  return fd;
}

// A port on 127.0.0.1 that nothing listened on a moment ago (for programs a
// test or benchmark starts with a --port option; they retry when another
// program took it in between).
inline int FreeLoopbackPort() {
  int port = 0;
  const int fd = BindLoopback(SOCK_STREAM, port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace lz::test
