// liblztorrent.so: the torrent parser behind a C entry point, found with
// dlsym by the program (src/platform/TorrentModuleLoader.cpp).
#include <type_traits>

#include "torrent/module/TorrentParse.h"

extern "C" __attribute__((visibility("default"))) int LzReadTorrent(int version, const char* data, std::size_t size,
                                                                    lz::TorrentInfo* out) {
  if (version != lz::kTorrentModuleVersion || out == nullptr) return 0;
  *out = lz::ParseTorrentBytes(data, size);
  return out->IsValid() ? 1 : 0;
}

// The program checks the entry point's type through this declaration.
static_assert(std::is_same_v<decltype(&LzReadTorrent), lz::TorrentModuleRead>);
