#pragma once
// The torrent files read in this session, by info hash. Playing a link of one
// of them (its magnet link, a bt:// entry of the BT playlist, its bare hash)
// hands the cloud-play service the file itself, so that its trackers, web
// seeds and metadata are used, not only what the hash alone can find.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lz {

class TorrentFileStore {
 public:
  // The most recent files are kept up to these bounds.
  static constexpr std::size_t kMaxFiles = 32;
  static constexpr std::size_t kMaxBytes = 64u * 1024u * 1024u;

  // `infoHash`: 40 hex digits, any case. A file read again replaces the one kept.
  void Put(const std::string& infoHash, std::string contents);
  // Null when no file of that hash was read (or it was dropped for newer ones).
  std::shared_ptr<const std::string> Find(const std::string& infoHash) const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> m_files;  // oldest first
  std::size_t m_bytes = 0;
};

// The v1 info hash a torrent link names, as 40 lower-case hex digits: a
// magnet link's "xt=urn:btih:" (hex or base32), bt://HASH[/N], or a bare
// hash (40 hex or 32 base32 characters, a leading "/" allowed). Empty when
// the link names none.
std::string InfoHashOfLink(std::string_view link);

}  // namespace lz
