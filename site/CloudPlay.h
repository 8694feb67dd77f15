#pragma once
// What the cloud-play page does with a link: play a torrent through the
// streaming engine, play a direct address (or through the relay), or say
// plainly that the site cannot play it.
#include <functional>
#include <string>
#include <string_view>

namespace lzsite {

struct PlayPlan {
  enum Kind {
    kNone,         // no link given
    kTorrent,      // magnet, bt://HASH[/N], bare info hash: /stream/
    kDirect,       // http, https: the address itself, the relay when that fails
    kRelay,        // ftp: through /relay
    kUnsupported,  // ed2k, xlpan, qvod, bdhd and anything else
  };
  Kind kind = kNone;
  std::string link;     // the link as given
  std::string address;  // the address to play (a thunder link's inner address)
  std::string scheme;   // for kUnsupported: the link's scheme, as the user knows it
};

PlayPlan PlanFor(const std::string& link);

// Where playing an address should start (start 0: from the beginning), and
// the line that says so.
struct ResumePoint {
  double start = 0;
  std::string notice;
};
using ResumeLookup = std::function<ResumePoint(const std::string& address)>;

// The player (or the message) for a link, and the script and style that the
// page needs in its head. With `resume`, a page for an address carries where
// to start, so that it can start playing without asking the site first.
std::string PlayBlock(const std::string& link, const ResumeLookup& resume = {});
std::string PlayHead();

// A JavaScript string literal that is safe inside a <script> element. Every
// character outside ASCII is written as \uXXXX, so that the literal means
// the same text whatever the page's encoding can hold.
std::string JsString(const std::string& utf8);

// The link of a cloud-play address "/index.php?u=<link>" as it was copied,
// from the raw text after "u=". The box puts the link there unencoded; on
// the way its browser writes each character outside ASCII as its UTF-8
// bytes percent-encoded (the box's clipboard reader does the same for a
// character GBK lacks), and the characters a URL may not hold raw
// ( " ' < > \ ^ ` { | } ) as their escapes. Those escapes are turned back
// into their characters (bytes that are no UTF-8 are taken as GBK, as a
// GBK page's form sends them); every other escape the link holds ("%2E",
// "%20", "%23", "%25") is kept as it is.
std::string CopiedLink(std::string_view raw);

}  // namespace lzsite
