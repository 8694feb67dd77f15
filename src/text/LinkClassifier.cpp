/*
 * Recognises which kind of download link a text is by its scheme prefix, and pulls out the parts
 * some kinds carry: the scheme of a web link, the info hash of a magnet or bt link, and a file
 * index after a bt hash. ClassifyLink tests the prefixes in a fixed order, either exactly or with
 * the text's ASCII letters lowered. When no prefix matches, it falls back to a bare 40-digit hex
 * or 32-digit base32 hash, then an 11-character code. ClassifyCopiedLink trims pasted text of
 * ASCII and GBK full-width white space, classifies it with any case, then lowers the scheme it
 * found.
 */
#include "text/LinkClassifier.h"

#include "text/Hex.h"

namespace lz {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool StartsWith(std::string_view text, std::string_view prefix, SchemeCase schemeCase) {
  if (text.size() < prefix.size()) return false;
  if (schemeCase == SchemeCase::Exact) return text.substr(0, prefix.size()) == prefix;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

bool IsPortalCode(std::string_view text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '_') return false;
  }
  return true;
}

// "HASH", "HASH/", "HASH/N" or "HASH/N/" after "bt://".
bool ReadBtTail(std::string_view tail, LinkParts& parts) {
  const size_t slash = tail.find('/');
  const std::string_view hash = tail.substr(0, slash);
  if (!IsInfoHash(hash)) return false;
  parts.infoHash = std::string(hash);
  if (slash == std::string_view::npos) return true;
  std::string_view number = tail.substr(slash + 1);
  if (!number.empty() && number.back() == '/') number.remove_suffix(1);
  if (number.empty()) return true;
  // Nine digits always fit in an int, so longer numbers fail the whole bt link rather than
  // overflow; "HASH/12/" gives fileIndex 12.
  if (number.size() > 9) return false;
  int value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  parts.fileIndex = value;
  return true;
}

// The value of "xt=urn:btih:" in a magnet link's query, when it is a hash.
std::string MagnetHash(std::string_view link) {
  const size_t query = link.find('?');
  size_t pos = query == std::string_view::npos ? link.size() : query + 1;
  // Scans each "&"-separated pair of the query; the first "xt=urn:btih:" pair (any case) whose
  // value is a valid hash wins, and none gives an empty string.
  while (pos < link.size()) {
    size_t end = link.find('&', pos);
    if (end == std::string_view::npos) end = link.size();
    const std::string_view pair = link.substr(pos, end - pos);
    constexpr std::string_view kBtih = "xt=urn:btih:";
    // The pair must be longer than the prefix, so an empty hash value is skipped.
    if (pair.size() > kBtih.size() && StartsWith(pair, kBtih, SchemeCase::Any)) {
      const std::string_view hash = pair.substr(kBtih.size());
      if (IsInfoHash(hash)) return std::string(hash);
    }
    pos = end + 1;
  }
  return {};
}

}  // namespace

bool IsInfoHash(std::string_view text) {
  return (text.size() == 40 && IsHexText(text)) || (text.size() == 32 && IsBase32Text(text));
}

ClassifiedLink ClassifyLink(std::string_view text, SchemeCase schemeCase) {
  ClassifiedLink out;
  out.link = std::string(text);
  LinkParts& parts = out.parts;
  auto starts = [&](std::string_view prefix) { return StartsWith(text, prefix, schemeCase); };

  if (starts("http://") || starts("https://")) {
    out.kind = LinkKind::Web;
    parts.scheme = starts("https://") ? "https" : "http";
  } else if (starts("ftp://")) {
    out.kind = LinkKind::Ftp;
  } else if (starts("thunder://")) {
    out.kind = LinkKind::Thunder;
  } else if (starts("ed2k:")) {
    out.kind = LinkKind::Ed2k;
  } else if (starts("magnet:?")) {
    out.kind = LinkKind::Magnet;
    parts.infoHash = MagnetHash(text);
  } else if (starts("bt://")) {
    // A tail that fails to parse leaves the kind None and clears any hash ReadBtTail stored before
    // failing, as with a valid hash followed by "/x".
    if (ReadBtTail(text.substr(5), parts))
      out.kind = LinkKind::Bt;
    else
      parts = LinkParts{};
  } else if (starts("xlpan:")) {
    out.kind = LinkKind::Xlpan;
  } else if (starts("qvod://")) {
    out.kind = LinkKind::Qvod;
  } else if (starts("bdhd:/")) {
    out.kind = LinkKind::Bdhd;
  } else if (IsInfoHash(text)) {
    out.kind = LinkKind::InfoHash;
    parts.infoHash = std::string(text);
  } else if (IsPortalCode(text)) {
    out.kind = LinkKind::PortalCode;
  }
  return out;
}

std::string_view TrimLinkSpace(std::string_view text) {
  auto asciiSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // Walked character by character from the start: a trailing A1 A1 may be
  // the second half of one double-byte character and the first of another.
  size_t begin = 0;
  size_t end = 0;  // one past the last character that is no white space
  bool leading = true;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    // A lead byte with a valid trail is one double-byte character, as in the GBK split; any other
    // byte counts alone.
    if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
      const unsigned char t = static_cast<unsigned char>(text[i + 1]);
      if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE)) length = 2;
    }
    // text[i + 1] is read only when length is 2, so it lies inside the text; A1 A1 is the
    // full-width space.
    const bool space = length == 1 ? asciiSpace(c) : (c == 0xA1 && static_cast<unsigned char>(text[i + 1]) == 0xA1);
    if (!space) {
      if (leading) begin = i;
      leading = false;
      end = i + length;
    }
    i += length;
  }
  // Empty or all-space text gives an empty view; otherwise the span from the first to the last
  // non-space character.
  return leading ? std::string_view() : text.substr(begin, end - begin);
}

ClassifiedLink ClassifyCopiedLink(std::string_view text) {
  const std::string_view trimmed = TrimLinkSpace(text);
  ClassifiedLink out = ClassifyLink(trimmed, SchemeCase::Any);
  // The scheme as written in lower case: what the letters before the first
  // ":" of a recognised prefix spell.
  switch (out.kind) {
    case LinkKind::None:
    case LinkKind::PortalCode:
    case LinkKind::InfoHash:
      break;
    default: {
      // Every kind reaching here was matched by a prefix that contains ":", so only the scheme is
      // lowered: "MAGNET:?xt=…" becomes "magnet:?xt=…", and the rest keeps its case.
      const size_t colon = out.link.find(':');
      for (size_t i = 0; i < colon && i < out.link.size(); ++i) out.link[i] = Lower(out.link[i]);
      break;
    }
  }
  return out;
}

const char* LinkKindName(LinkKind kind) {
  switch (kind) {
    case LinkKind::None: return "none";
    case LinkKind::Web: return "web";
    case LinkKind::Ftp: return "ftp";
    case LinkKind::Thunder: return "thunder";
    case LinkKind::Ed2k: return "ed2k";
    case LinkKind::Magnet: return "magnet";
    case LinkKind::Bt: return "bt";
    case LinkKind::Xlpan: return "xlpan";
    case LinkKind::Qvod: return "qvod";
    case LinkKind::Bdhd: return "bdhd";
    case LinkKind::PortalCode: return "portal";
    case LinkKind::InfoHash: return "hash";
  }
  // Reached only for a value outside the listed enumerators.
  return "none";
}

}  // namespace lz
