/*
 * Keeps one box per profile through a Unix socket at a per-user path. A later start calls
 * ForwardToRunningInstance, which uses plain POSIX sockets and needs no application object. It
 * sends its argument as one UTF-8 line and waits for "ok\n". The running box's InstanceServer
 * reads that line, replies, closes the connection and hands the argument to the handler. Arguments
 * that arrive before a handler is set are queued.
 */
#include "platform/SingleInstance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace lz {

namespace {

// A link is short; a message larger than this is no request of ours.
constexpr qsizetype kMaxMessage = 1 << 20;
// How long each wait for part of the reply may take.
constexpr int kReplyTimeoutMs = 5000;
const char kReply[] = "ok\n";

// A folder of this user only, as XDG_RUNTIME_DIR is meant to be.
bool IsPrivateFolder(const QByteArray& path) {
  // A zero result of mode & 077 means neither group nor others have any permission.
  struct stat st {};
  return !path.isEmpty() && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. Partial sends are
// continued, and an interrupted send is retried.
bool WriteAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// A connected socket to the box listening at `path`, or -1. Only a socket
// of this user is a box of this user.
int ConnectTo(const QString& path) {
  const QByteArray file = path.toLocal8Bit();
  struct stat st {};
  // lstat does not follow a symbolic link, so only a real socket file owned by this uid is tried.
  if (::lstat(file.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the zero-initialised address supplies.
  if (file.size() >= qsizetype(sizeof address.sun_path)) return -1;
  std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
  // CLOEXEC keeps the socket out of programs this process starts.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

QString InstanceSocketPath() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  QString folder = IsPrivateFolder(runtime) ? QString::fromLocal8Bit(runtime) : QDir::tempPath();
  const QString profile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QByteArray key = QCryptographicHash::hash(profile.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  // For example, with uid 1000 the path is <folder>/lanzhoubox-1000-<first 16 hex digits of the
  // hash>.sock.
  QString path = QStringLiteral("%1/lanzhoubox-%2-%3.sock").arg(folder).arg(::getuid()).arg(QLatin1String(key));
  // A socket address holds about 100 bytes.
  if (path.toLocal8Bit().size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
    path = QStringLiteral("/tmp/lanzhoubox-%1-%2.sock").arg(::getuid()).arg(QLatin1String(key));
  return path;
}

bool ForwardToRunningInstance(const QString& path, const QString& argument) {
  const int fd = ConnectTo(path);
  if (fd < 0) return false;
  bool confirmed = false;
  // Newlines become spaces so that the argument stays a single line for readLine. An empty
  // argument sends only "\n".
  if (WriteAll(fd, argument.toUtf8().replace('\n', ' ') + '\n')) {
    QByteArray reply;
    pollfd p{fd, POLLIN, 0};
    // Reads until the three reply bytes have arrived, the peer closes, or a poll times out.
    while (reply.size() < qsizetype(sizeof kReply - 1) && ::poll(&p, 1, kReplyTimeoutMs) > 0) {
      char buf[8];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, n);
    }
    confirmed = reply.startsWith(kReply);
  }
  ::close(fd);
  return confirmed;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
  // Only this user may hand the box a link.
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    // Takes every pending connection, since one signal can stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // More than 1 MiB buffered without a complete line ends the connection.
        if (socket->bytesAvailable() > kMaxMessage) {
          socket->abort();
          return;
        }
        // readyRead fires again as more data arrives, until the line is complete.
        if (!socket->canReadLine()) return;
        const QString argument = QString::fromUtf8(socket->readLine()).chopped(1);
        // The reply goes out before Deliver, so the sender is confirmed even while the handler is
        // busy.
        socket->write(kReply);
        socket->flush();
        socket->disconnectFromServer();
        Deliver(argument);
      });
    }
  });
}

bool InstanceServer::Listen(const QString& path) {
  if (const int fd = ConnectTo(path); fd >= 0) {
    ::close(fd);
    return false;
  }
  // The connect above failed, so any file left at the path belongs to no running box and is
  // removed.
  QLocalServer::removeServer(path);
  return m_server->listen(path);
}

void InstanceServer::SetHandler(std::function<void(const QString&)> handler) {
  m_handler = std::move(handler);
  while (m_handler && !m_pending.isEmpty()) m_handler(m_pending.takeFirst());
}

void InstanceServer::Deliver(const QString& argument) {
  if (m_handler)
    m_handler(argument);
  else
    m_pending.append(argument);
}

}  // namespace lz
