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

// `text` without the white space around it: blanks, tabs, CR, LF and the
// ideographic space U+3000 (GBK A1 A1), as browsers, terminals and chat
// programs copy a link. White space inside stays. `text` is GBK; its ASCII
// white space is also trimmed right when it is UTF-8 (no trail byte of
// either is below 0x40).
std::string_view TrimLinkSpace(std::string_view text);

// A link as a person copies or types it (the clipboard, 地址, the command
// line, a hand-over from a second start): trimmed as TrimLinkSpace does,
// then classified with schemes of any letter case. `link` is the trimmed
// text with its scheme in lower case ("HTTP://A/B" becomes "http://A/B"),
// the one spelling that is shown, played and recorded.
ClassifiedLink ClassifyCopiedLink(std::string_view text);

// True for 40 hexadecimal or 32 base32 digits.
bool IsInfoHash(std::string_view text);

// Short lower-case name of a kind, for messages and tests ("web", "bt", ...).
const char* LinkKindName(LinkKind kind);

}  // namespace lz
