#pragma once
// How long a text may be to count as a link. Links are short; a clipboard
// holding megabytes of text is not a link, and carrying it through the
// monitor, the edit boxes and the history would cost gigabytes of memory
// and minutes of work for nothing.
#include <cstddef>

#include "web/GbkText.h"

namespace lz {

// Characters of a clipboard text and the most the address box and the
// hidden mirror boxes hold; bytes (GBK) of a link read from the clipboard
// and of each field of a history record.
inline constexpr int kMaxLinkLength = 64 * 1024;

// The longest request line the box's site answers ("GET <target>
// HTTP/1.1" and CR LF); a longer one gets "414" and no page at all.
inline constexpr size_t kSiteRequestLineLimit = 8192;

// True when loading the http address `address` (GBK) could send a request
// line longer than kSiteRequestLineLimit. The browser sends the address as
// UTF-8 and escapes some characters, and the site escapes a few more, so
// every byte that may be escaped counts as the three of its "%XX".
bool RequestLineTooLong(const Text& address);

}  // namespace lz
