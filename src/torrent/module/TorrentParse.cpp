#include "torrent/module/TorrentParse.h"

#include <libtorrent/info_hash.hpp>
#include <libtorrent/span.hpp>
#include <libtorrent/torrent_info.hpp>
#include <string>

#include "text/Hex.h"

namespace lz {
namespace {

std::string Hex(const lt::sha1_hash& h) { return HexText(std::string_view(h.data(), h.size())); }

}  // namespace

TorrentInfo ParseTorrentBytes(const char* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > kMaxTorrentBytes) return {};
  lt::load_torrent_limits limits;
  limits.max_buffer_size = static_cast<int>(kMaxTorrentBytes);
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
