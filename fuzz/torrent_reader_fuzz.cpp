// Arbitrary bytes as a torrent file: the reader must return a record and
// never crash, hang or throw; whatever it accepts must give usable links.
#include <sys/mman.h>
#include <unistd.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/LibtorrentReader.h"
#include "torrent/TorrentLinks.h"

namespace {

int TorrentFile() {
  static const int fd = memfd_create("fuzz.torrent", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = TorrentFile();
  if (fd < 0) abort();
  if (ftruncate(fd, 0) != 0) abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();

  lz::LibtorrentReader reader;
  const lz::TorrentInfo t = reader.ReadTorrentFile(QStringLiteral("/proc/self/fd/") + QString::number(fd));
  if (!t.IsValid()) {
    if (!t.files.empty()) abort();
    return 0;
  }
  if (t.infoHash.size() != 40 || t.infoHash.find_first_not_of("0123456789abcdef") != std::string::npos) abort();
  if (lz::MagnetLink(t).size() != 20 + 40) abort();
  if (lz::PlaylistItems(t).size() != t.files.size()) abort();
  int previous = -1;
  for (size_t i = 0; i < t.files.size(); ++i) {
    // Entries keep the torrent's order, so their indexes only grow.
    if (t.files[i].index <= previous) abort();
    previous = t.files[i].index;
    if (lz::BtLink(t, int(i)).empty()) abort();
  }
  return 0;
}
