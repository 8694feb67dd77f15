#pragma once
// What the box keeps of a torrent file: its info hash and the files a user
// can play (in the torrent's order as read; OrderForPlay puts them in play order).
#include <string>
#include <vector>

namespace lz {

struct TorrentFile {
  // Path inside the torrent, UTF-8, components joined by "/". For a
  // single-file torrent this is the torrent's name.
  std::string path;
  // The file's own index in the torrent. It differs from the entry's
  // position only when the torrent carries padding files, which are not
  // listed; players address files by this index.
  int index = 0;

  bool operator==(const TorrentFile&) const = default;
};

struct TorrentInfo {
  // v1 info hash as 40 hex digits (as the reader produced them, any case).
  // Empty when the file was not a complete, valid torrent with a v1 hash.
  std::string infoHash;
  std::vector<TorrentFile> files;

  bool IsValid() const { return !infoHash.empty(); }
  bool operator==(const TorrentInfo&) const = default;
};

}  // namespace lz
