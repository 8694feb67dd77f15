// Command-line driver of the torrent reader for bench/torrent.sh:
//   lztorrent_show FILE          prints the magnet link and the playlist
//                                texts (GBK), one per line, as the box would
//                                fill its playlist
//   lztorrent_show --make N FILE writes a torrent with N files to FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/LibtorrentReader.h"
#include "support/TorrentFixtures.h"
#include "torrent/TorrentLinks.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
    const int n = std::atoi(argv[2]);
    std::vector<lz::test::FixtureFile> files;
    files.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
      files.push_back(
          {"剧集合集/第" + std::to_string(i / 100) + "季/第" + std::to_string(i) + "集.mkv", 1000 + (i % 7) * 1000});
    return lz::test::WriteFileBytes(QString::fromLocal8Bit(argv[3]), lz::test::MakeTorrentBytes(files)) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE | --make N FILE\n", argv[0]);
    return 2;
  }
  lz::LibtorrentReader reader;
  const lz::TorrentInfo t = reader.ReadTorrentFile(QString::fromLocal8Bit(argv[1]));
  if (!t.IsValid()) {
    std::fprintf(stderr, "not a valid torrent\n");
    return 1;
  }
  std::string out = lz::MagnetLink(t) + "\n";
  for (const lz::Text& item : lz::PlaylistItems(t)) {
    out += item;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
