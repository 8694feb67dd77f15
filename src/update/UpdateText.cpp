/*
 * Cuts the text between two markers and decodes percent escapes into GBK text; each call stands
 * alone and returns an empty Text when a marker is missing.
 */
#include "update/UpdateText.h"

#include <string>

#include "text/Hex.h"
#include "web/TextEncodings.h"

namespace lz {

Text TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker) {
  int start = Find(text, startMarker);
  if (start < 0) return {};
  // Find's position is taken as counting from one: start - 1 is the marker's offset, and rest
  // begins just after the marker.
  std::string_view rest = text.substr(size_t(start - 1) + startMarker.size());
  int end = Find(rest, endMarker);
  if (end < 0) return {};
  return Text(rest.substr(0, size_t(end - 1)));
}

Text PercentDecodeUtf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    // An escape always consumes the two bytes after the "%", whatever they are.
    int hi = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
    // For "%E4" this gives 14 * 16 + 4 = 0xE4.
    bytes.push_back(char((hi * 16 + lo) & 0xFF));
    i += 2;
  }
  return Utf8ToLocalText(bytes);
}

}  // namespace lz
