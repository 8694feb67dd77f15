#pragma once
// What the cloud-play page does with a link: play a torrent through the
// streaming engine, play a direct address (or through the relay), or say
// plainly that the site cannot play it.
#include <string>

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

// The player (or the message) for a link, and the script and style that the
// page needs in its head.
std::string PlayBlock(const std::string& link);
std::string PlayHead();

// A JavaScript string literal that is safe inside a <script> element.
std::string JsString(const std::string& utf8);

}  // namespace lzsite
