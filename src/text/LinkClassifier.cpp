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
  while (pos < link.size()) {
    size_t end = link.find('&', pos);
    if (end == std::string_view::npos) end = link.size();
    const std::string_view pair = link.substr(pos, end - pos);
    constexpr std::string_view kBtih = "xt=urn:btih:";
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
  return "none";
}

}  // namespace lz
