#include "platform/LibtorrentReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/span.hpp>
#include <libtorrent/torrent_info.hpp>
#include <string>

namespace lz {
namespace {

std::string Hex(const lt::sha1_hash& h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(h.size() * 2);
  for (char c : h) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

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

TorrentInfo LibtorrentReader::ReadTorrentFile(const QString& path) {
  std::string bytes;
  if (!ReadSmallFile(path, kMaxFileSize, bytes)) return {};
  return ReadTorrentBytes(bytes.data(), bytes.size());
}

TorrentInfo LibtorrentReader::ReadTorrentBytes(const char* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > kMaxFileSize) return {};
  lt::load_torrent_limits limits;
  limits.max_buffer_size = static_cast<int>(kMaxFileSize);
  limits.max_decode_depth = 100;
  limits.max_decode_tokens = 3000000;
  limits.max_pieces = 0x200000;
  try {
    const lt::torrent_info ti(lt::span<const char>(data, static_cast<std::ptrdiff_t>(size)), limits, lt::from_span);
    // A v2-only torrent has no SHA-1 info hash, so no btih magnet link can
    // name it; it is treated like any other torrent the box cannot play.
    const lt::info_hash_t& hashes = ti.info_hashes();
    if (!hashes.has_v1()) return {};

    TorrentInfo info;
    info.infoHash = Hex(hashes.v1);
    const lt::file_storage& fs = ti.files();
    // Inside a multi-file torrent every path starts with the torrent's
    // name as its folder; the playlist shows the path below it.
    const std::string root = fs.name() + "/";
    const int count = fs.num_files();
    info.files.reserve(static_cast<std::size_t>(count));
    for (lt::file_index_t i{0}; i < lt::file_index_t{count}; ++i) {
      if (fs.pad_file_at(i)) continue;
      std::string p = fs.file_path(i);
      if (p.size() > root.size() && p.compare(0, root.size(), root) == 0) p.erase(0, root.size());
      info.files.push_back({std::move(p), static_cast<int>(i)});
    }
    return info;
  } catch (...) {
    // Any failure of the library (bad encoding, limits exceeded, memory)
    // means the file is not a torrent the box can use.
    return {};
  }
}

}  // namespace lz
