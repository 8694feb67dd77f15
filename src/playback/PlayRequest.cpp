#include "playback/PlayRequest.h"

#include "text/Gbk.h"
#include "text/Hex.h"

namespace lz {

namespace {

// Length of the UTF-8 character at s[i], 0 when none starts there.
size_t Utf8CharLength(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

bool IsReadableUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;  // no control characters in a title
    const size_t n = Utf8CharLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The value of `key` ("dn") in a magnet link's query, as written.
std::string_view QueryValue(std::string_view link, std::string_view key) {
  const size_t query = link.find('?');
  if (query == std::string_view::npos) return {};
  for (size_t pos = query + 1; pos < link.size();) {
    size_t end = link.find('&', pos);
    if (end == std::string_view::npos) end = link.size();
    const std::string_view pair = link.substr(pos, end - pos);
    if (pair.size() > key.size() && pair[key.size()] == '=' && FindNoCase(pair.substr(0, key.size()), key) == 1)
      return pair.substr(key.size() + 1);
    pos = end + 1;
  }
  return {};
}

}  // namespace

Text ReadableTitle(std::string_view text) {
  Text out;
  for (size_t i = 0; i < text.size();) {
    // A run of "%XX" escapes is decoded as a whole: one character may take
    // several. UTF-8 becomes GBK text; a character GBK lacks keeps its
    // escapes (the history file holds GBK); anything else stays as written.
    size_t j = i;
    std::string bytes;
    while (j + 2 < text.size() && text[j] == '%' && HexDigitValue(text[j + 1]) >= 0 &&
           HexDigitValue(text[j + 2]) >= 0) {
      bytes += char(HexDigitValue(text[j + 1]) * 16 + HexDigitValue(text[j + 2]));
      j += 3;
    }
    if (j == i) {
      out += text[i++];
      continue;
    }
    out += IsReadableUtf8(bytes) ? GbkFromUtf8(bytes, GbkUnmappable::PercentUtf8) : Text(text.substr(i, j - i));
    i = j;
  }
  return out;
}

Text MagnetTitle(const Text& link, const Text& infoHash) {
  // The torrent's name from "dn=" ("+" is a blank there, as in forms).
  const Text name = ReadableTitle(ReplaceAll(QueryValue(link, "dn"), "+", " "));
  if (!TrimLinkSpace(name).empty()) return name;
  // No name: the link's own first part, which names the torrent by its hash
  // (never a tracker's address, whose last member is "announce").
  if (!infoHash.empty()) return "magnet:?xt=urn:btih:" + infoHash;
  return link;
}

Text Ed2kTitle(const Text& link) {
  // "ed2k://|file|NAME|SIZE|HASH|/": the file name, its escapes decoded.
  const int at = FindNoCase(link, "|file|");
  if (at > 0) {
    const size_t begin = size_t(at - 1) + 6;
    const size_t end = link.find('|', begin);
    const Text name = ReadableTitle(std::string_view(link).substr(begin, end == Text::npos ? Text::npos : end - begin));
    if (!name.empty()) return name;
  }
  return ReadableTitle(link);
}

Text TitleFromPath(const Text& link) {
  const std::vector<Text> members = Split(link, "/");
  return members.empty() ? Text() : members.back();
}

PlayRequest MakePlayRequest(const Text& text) {
  // As copied: the white space around it goes, the scheme's case does not count.
  const ClassifiedLink c = ClassifyCopiedLink(text);
  PlayRequest r;
  r.link = c.kind == LinkKind::None ? text : c.link;
  r.kind = c.kind;
  r.infoHash = c.parts.infoHash;
  const Text& link = r.link;
  switch (c.kind) {
    case LinkKind::Web:
    case LinkKind::Ftp:
    case LinkKind::Thunder:
      r.title = ReadableTitle(TitleFromPath(link));
      break;
    case LinkKind::Ed2k:
      r.title = Ed2kTitle(link);
      break;
    case LinkKind::Magnet:
      r.title = MagnetTitle(link, r.infoHash);
      break;
    case LinkKind::Bt:
    case LinkKind::Xlpan:
    case LinkKind::InfoHash:
      r.title = link;
      break;
    case LinkKind::None:
    case LinkKind::Qvod:
    case LinkKind::Bdhd:
    case LinkKind::PortalCode:
      break;
  }
  return r;
}

Text LinkToPlay(const PlayRequest& request) {
  const bool wholeTorrent = request.kind == LinkKind::InfoHash ||
                            (request.kind == LinkKind::Bt && request.link.find('/', 5) == Text::npos);
  return wholeTorrent ? "magnet:?xt=urn:btih:" + request.infoHash : request.link;
}

PlayRequest ChoosePlayRequest(const Text& clipboardText, const Text& addressText) {
  PlayRequest fromClipboard = MakePlayRequest(clipboardText);
  if (fromClipboard.IsLink()) return fromClipboard;
  PlayRequest fromAddress = MakePlayRequest(addressText);
  if (fromAddress.IsLink()) return fromAddress;
  return PlayRequest{};
}

PlayChoices ChoosePlayChoices(const Text& clipboardText, const Text& addressText) {
  return PlayChoices{ChoosePlayRequest(clipboardText, addressText), ChoosePlayRequest(addressText, clipboardText)};
}

}  // namespace lz
