#pragma once
// Text functions of the update check: cutting the article out of an
// update-notes page and undoing its percent escapes.
#include <string_view>

#include "web/GbkText.h"

namespace lz {

// The part of `text` after the first `startMarker` and before the next
// `endMarker` (case-sensitive). Empty when either marker is missing.
Text TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker);
// Every "%" takes the two bytes after it as hexadecimal digits (a byte that
// is not a digit, or is missing at the end, counts as -1) and becomes the
// byte (16 * first + second) & 0xFF; the resulting bytes are read as UTF-8
// and converted to GBK, with combining marks composed (Utf8ToLocalText).
Text PercentDecodeUtf8(std::string_view text);

}  // namespace lz
