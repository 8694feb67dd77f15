#pragma once

// The connection a response is being written to, for handlers whose bodies
// wait for data (the engine's file reads): the HTTP server sets it on the
// thread that answers the request, for the time of that request. A handler
// can then tell whether the client is still there, and ask for the
// connection to be reset instead of closed, so that a body that cannot be
// finished never looks like a whole one that ended. Header-only: the server
// and the engine are separate libraries.

#include <poll.h>
#include <sys/socket.h>

namespace lz::stream {

struct ResponseConnection {
  int socket = -1;
  bool reset = false;  // set by a handler: the server resets the connection rather than closing it
};

// Null where the server sets none (a plain library server).
inline thread_local ResponseConnection* currentResponseConnection = nullptr;

class ScopedResponseConnection {
 public:
  explicit ScopedResponseConnection(ResponseConnection* c) : m_saved(currentResponseConnection) {
    currentResponseConnection = c;
  }
  ~ScopedResponseConnection() { currentResponseConnection = m_saved; }
  ScopedResponseConnection(const ScopedResponseConnection&) = delete;
  ScopedResponseConnection& operator=(const ScopedResponseConnection&) = delete;

 private:
  ResponseConnection* m_saved;
};

// True when the client has closed its side or the connection failed. A
// client that sent more (a pipelined request) is still there.
inline bool ClientGone(const ResponseConnection& c) {
  if (c.socket < 0) return false;
  pollfd p{c.socket, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char byte;
  return ::recv(c.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace lz::stream
