/*
 * Decodes and encodes "%XX" escapes byte by byte; encoding hands PercentEscape a predicate built
 * from the kept set.
 */
#include "text/Percent.h"

namespace lz {

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      // The two digits make one byte: "%2F" gives 2*16+15 = 47, a "/"; skipping two here plus the
      // loop's step moves past both digits.
      out += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string PercentEncode(std::string_view bytes, std::string_view keep) {
  return PercentEscape(bytes, [keep](unsigned char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Escape a byte only when it is neither an ASCII letter or digit nor in `keep`.
    return !alnum && keep.find(char(c)) == std::string_view::npos;
  });
}

}  // namespace lz
