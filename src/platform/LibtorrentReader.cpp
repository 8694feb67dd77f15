#include "platform/LibtorrentReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <string>

#include "torrent/module/TorrentParse.h"

namespace lz {
namespace {

// Reads a regular file of at most `limit` bytes; false for anything else
// (missing, a directory, a pipe or device that could block or never end,
// or a file that grows past the limit while it is read).
bool ReadSmallFile(const QString& path, std::size_t limit, std::string& out) {
  const QByteArray name = QFile::encodeName(path);
  if (name.isEmpty()) return false;
  int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<std::size_t>(st.st_size) <= limit;
  if (ok) {
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got <= limit;
    out.resize(got);
  }
  ::close(fd);
  return ok;
}

}  // namespace

TorrentInfo LibtorrentReader::ReadTorrentFile(const QString& path, std::string* contents) {
  if (contents) contents->clear();
  std::string bytes;
  if (!ReadSmallFile(path, kMaxFileSize, bytes)) return {};
  TorrentInfo info = ReadTorrentBytes(bytes.data(), bytes.size());
  if (contents && info.IsValid()) *contents = std::move(bytes);
  return info;
}

TorrentInfo LibtorrentReader::ReadTorrentBytes(const char* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > kMaxFileSize) return {};
  return ParseTorrentBytes(data, size);
}

}  // namespace lz
