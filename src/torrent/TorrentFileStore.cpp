/*
 * Keeps torrent file bytes keyed by lower-case hex info hash in a vector ordered oldest first,
 * dropping from the front to stay within the count and byte bounds. InfoHashOfLink turns links
 * into the same key form, so a hash taken from a link finds the stored file.
 */
#include "torrent/TorrentFileStore.h"

#include <algorithm>
#include <cctype>

#include "text/Hex.h"

namespace lz {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsHex40(std::string_view s) { return s.size() == 40 && IsHexText(s); }

// 32 base32 characters (RFC 4648, either case) to 40 hex digits; empty if not.
std::string Base32ToHex(std::string_view s) {
  if (s.size() != 32) return {};
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : s) {
    int v;
    if (c >= 'a' && c <= 'z')
      v = c - 'a';
    else if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return {};
    buffer = (buffer << 5) | unsigned(v);
    bits += 5;
    // 32 characters of 5 bits are 160 bits, exactly 40 hex digits with none left over; bits above
    // the mask stay in the buffer but are never read again.
    while (bits >= 4) {
      bits -= 4;
      out += kHexLower[(buffer >> bits) & 15];
    }
  }
  return out;
}

std::string HashText(std::string_view s) {
  if (IsHex40(s)) return Lower(s);
  return Base32ToHex(s);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

void TorrentFileStore::Put(const std::string& infoHash, std::string contents) {
  const std::string key = Lower(infoHash);
  // A file larger than the whole byte budget is refused outright, so the eviction loop below can
  // never drop the entry just added.
  if (!IsHex40(key) || contents.empty() || contents.size() > kMaxBytes) return;
  // A second read of the same hash removes the older entry and its byte count first, so each key
  // appears at most once.
  std::erase_if(m_files, [&](const auto& f) {
    if (f.first != key) return false;
    m_bytes -= f.second->size();
    return true;
  });
  m_bytes += contents.size();
  m_files.emplace_back(key, std::make_shared<const std::string>(std::move(contents)));
  // Oldest entries go first; the new entry alone is at most kMaxBytes and one file, so the loop
  // always stops before reaching it.
  while (m_files.size() > kMaxFiles || m_bytes > kMaxBytes) {
    m_bytes -= m_files.front().second->size();
    m_files.erase(m_files.begin());
  }
}

std::shared_ptr<const std::string> TorrentFileStore::Find(const std::string& infoHash) const {
  const std::string key = Lower(infoHash);
  for (const auto& f : m_files)
    if (f.first == key) return f.second;
  return nullptr;
}

std::string InfoHashOfLink(std::string_view link) {
  while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back()))) link.remove_suffix(1);
  while (!link.empty() && std::isspace(static_cast<unsigned char>(link.front()))) link.remove_prefix(1);
  if (StartsWithNoCase(link, "magnet:")) {
    // Lower keeps the length, so an offset found in the lower-cased copy also points into the
    // original link; the hash is read from the original and may be hex or base32.
    const std::string lower = Lower(link);
    const auto at = lower.find("xt=urn:btih:");
    if (at == std::string::npos) return {};
    std::string_view rest = link.substr(at + 12);
    // The parameter ends at the next "&" or "#": "magnet:?xt=urn:btih:HASH&dn=x" yields HASH.
    return HashText(rest.substr(0, rest.find_first_of("&#")));
  }
  if (StartsWithNoCase(link, "bt://")) link.remove_prefix(5);
  else if (!link.empty() && link.front() == '/') link.remove_prefix(1);
  return HashText(link.substr(0, link.find('/')));
}

}  // namespace lz
