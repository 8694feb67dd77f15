#pragma once
// Torrent bytes to a TorrentInfo, with libtorrent-rasterbar under the
// reader's limits.
//
// libtorrent (with OpenSSL) took about 4 ms of every start of the program
// when linked into it, so the program keeps it in a module of its own,
// liblztorrent.so, loaded the first time a torrent is read
// (src/platform/TorrentModuleLoader.cpp). The fuzz target and the bench tool
// link TorrentParse.cpp directly instead.
#include <cstddef>

#include "torrent/TorrentInfo.h"

namespace lz {

// Larger inputs are refused. Real torrents with tens of thousands of files
// stay far below it.
inline constexpr std::size_t kMaxTorrentBytes = 16 * 1024 * 1024;

// Never throws; anything that is not a complete, valid torrent with a v1
// info hash gives an empty record.
TorrentInfo ParseTorrentBytes(const char* data, std::size_t size);

// The module's one export. It fills `out` and returns 1 for a usable
// torrent; it returns 0 for anything else, and for a caller built against
// another layout of TorrentInfo (`version` differs from the module's).
inline constexpr int kTorrentModuleVersion = 1;
inline constexpr char kTorrentModuleFile[] = "liblztorrent.so";
inline constexpr char kTorrentModuleExport[] = "LzReadTorrent";
using TorrentModuleRead = int (*)(int version, const char* data, std::size_t size, TorrentInfo* out);

}  // namespace lz
