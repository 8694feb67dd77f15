#pragma once
// Splitting an address into the host, object path and port that the page
// access uses to open its connection. These are plain text searches, not a
// URL grammar: their exact results decide what a request looks like, odd
// ones included (an upper-case scheme, https, user information).
#include "web/GbkText.h"

namespace lz {

// Host in lower case, without scheme, port or path. Only lower-case
// "https://" and "http://" are removed (everywhere in the text).
Text UrlHost(const Text& address);
// From the first "/" after the host to the end (query included); "/" when
// there is none.
Text UrlPath(const Text& address);
// The port named after the host; 80 when none is named. Only an "http://"
// scheme (any case) is skipped, so an https address gives 0.
int UrlPort(const Text& address);

}  // namespace lz
