#include "TorrentFixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <iterator>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

namespace lz::test {

std::string MakeTorrentBytes(const std::vector<FixtureFile>& files, TorrentKind kind, int pieceSize) {
  lt::file_storage fs;
  for (const FixtureFile& f : files) fs.add_file(f.path, f.size);
  lt::create_flags_t flags{};
  switch (kind) {
    case TorrentKind::V1:
      flags = lt::create_torrent::v1_only;
      break;
    case TorrentKind::V1Aligned:
      flags = lt::create_torrent::v1_only | lt::create_torrent::canonical_files;
      break;
    case TorrentKind::Hybrid:
      break;
    case TorrentKind::V2:
      flags = lt::create_torrent::v2_only;
      break;
  }
  lt::create_torrent ct(fs, pieceSize, flags);
  const lt::file_storage& laid = ct.files();
  if (kind != TorrentKind::V2) {
    for (lt::piece_index_t p{0}; p < lt::piece_index_t{ct.num_pieces()}; ++p) {
      std::string seed = "piece" + std::to_string(static_cast<int>(p));
      ct.set_hash(p, lt::hasher(seed.data(), int(seed.size())).final());
    }
  }
  if (kind == TorrentKind::Hybrid || kind == TorrentKind::V2) {
    for (lt::file_index_t f{0}; f < lt::file_index_t{laid.num_files()}; ++f) {
      if (laid.pad_file_at(f) || laid.file_size(f) == 0) continue;
      const int pieces = int((laid.file_size(f) + pieceSize - 1) / pieceSize);
      for (int p = 0; p < pieces; ++p) {
        std::string seed = laid.file_path(f) + "#" + std::to_string(p);
        ct.set_hash2(f, p, lt::hasher256(seed.data(), int(seed.size())).final());
      }
    }
  }
  std::string out;
  lt::bencode(std::back_inserter(out), ct.generate());
  return out;
}

std::string InfoHashOf(const std::string& torrentBytes) {
  lt::error_code ec;
  lt::bdecode_node root = lt::bdecode(lt::span<const char>(torrentBytes.data(), long(torrentBytes.size())), ec);
  if (ec || root.type() != lt::bdecode_node::dict_t) return {};
  lt::bdecode_node info = root.dict_find_dict("info");
  if (!info) return {};
  const lt::span<const char> section = info.data_section();
  return QCryptographicHash::hash(QByteArrayView(section.data(), section.size()), QCryptographicHash::Sha1)
      .toHex()
      .toStdString();
}

bool WriteFileBytes(const QString& path, const std::string& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

}  // namespace lz::test
