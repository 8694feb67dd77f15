#pragma once
// What kind of link a text is: the one decision shared by the box (the play
// dialog, the clipboard monitor, the rainbow window), the site's cloud-play
// page and the streaming engine's open route. No Qt: the site links it.
//
// A text is a link only when it has a link's shape. A text that is no link
// (a sentence, a placeholder, a scheme-less word) is kind None: nothing
// plays it, nothing takes it for an info hash.
#include <string>
#include <string_view>

namespace lz {

enum class LinkKind {
  None,        // no link
  Web,         // http:// or https://
  Ftp,         // ftp://
  Thunder,     // thunder://
  Ed2k,        // ed2k:
  Magnet,      // magnet:?...
  Bt,          // bt:// + info hash, optionally "/" + file number
  Xlpan,       // xlpan:
  Qvod,        // qvod://
  Bdhd,        // bdhd:/
  PortalCode,  // 11 letters, digits, "-" or "_": a film of the cloud-play portal
  InfoHash,    // 40 hexadecimal or 32 base32 digits alone
};

struct LinkParts {
  // Web links: "http" or "https".
  std::string scheme;
  // Magnet (its "xt=urn:btih:" value, when it has one), bt:// and bare
  // hashes: the info hash as written.
  std::string infoHash;
  // bt:// links: the file number after the hash; -1 when none is named.
  int fileIndex = -1;
};

struct ClassifiedLink {
  LinkKind kind = LinkKind::None;
  std::string link;  // the text classified, unchanged
  LinkParts parts;
  bool IsLink() const { return kind != LinkKind::None; }
};

enum class SchemeCase {
  Exact,  // the box: a scheme is recognised as the box writes it (lower case)
  Any,    // the site and the engine: any letter case, as URLs allow
};

// The kind of `text`. Prefixes count only at the start of the text; tests
// run in the order of LinkKind. Nothing is trimmed: a text with a leading
// blank is no link.
ClassifiedLink ClassifyLink(std::string_view text, SchemeCase schemeCase = SchemeCase::Exact);

// True for 40 hexadecimal or 32 base32 digits.
bool IsInfoHash(std::string_view text);

// Short lower-case name of a kind, for messages and tests ("web", "bt", ...).
const char* LinkKindName(LinkKind kind);

}  // namespace lz
