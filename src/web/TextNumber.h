#pragma once
// Reading numbers out of texts the way the box's pages and addresses need:
// the leading number of the text counts, anything else reads as 0.
#include <string_view>

namespace lz {

// The number at the start of `s` (after blanks, tabs and line breaks): an
// optional sign, digits and an optional fraction. 0 when `s` does not begin
// with a number.
double TextToNumber(std::string_view s);
// TextToNumber truncated toward zero and clamped to the int range.
int TextToInt(std::string_view s);

}  // namespace lz
