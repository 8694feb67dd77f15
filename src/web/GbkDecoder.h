#pragma once
// Fast GBK decoding with a fixed split into characters, for code that maps
// positions between GBK bytes and decoded characters.
//
// A byte below 0x80 is one character. A byte 0x81-0xFE followed by a byte
// 0x40-0x7E or 0x80-0xFE is one double-byte character (U+FFFD when code page
// 936 does not define it). Any other byte is one character on its own: 0x80
// is the euro sign, the rest are U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "web/LargeBuffer.h"

namespace lz {

struct GbkChar {
  char32_t codePoint;
  int length;  // bytes taken from the GBK text: 1 or 2
};

// Bytes the code point takes in UTF-8.
inline int Utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

class GbkDecoder {
 public:
  GbkDecoder();

  // The character starting at byte i of s (i < s.size()).
  GbkChar Decode(std::string_view s, size_t i) const {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    if (b >= 0x81 && b <= 0xFE && i + 1 < s.size()) {
      auto t = static_cast<unsigned char>(s[i + 1]);
      if (t >= 0x40 && t <= 0xFE && t != 0x7F) return {m_pairs[size_t(b - 0x81) * 191 + (t - 0x40)], 2};
    }
    return {b == 0x80 ? char32_t(0x20AC) : char32_t(0xFFFD), 1};
  }

  // The whole text decoded to UTF-8, character by character as above.
  std::string ToUtf8(std::string_view s) const;
  // Same, into `out`; returns the number of bytes written, or SIZE_MAX when
  // no memory could be had. `lone` (optional) receives the UTF-8 offset of
  // every character made from a lone byte 0x80-0xFF, in order.
  size_t ToUtf8(std::string_view s, LargeBuffer& out, std::vector<size_t>* lone = nullptr) const;

 private:
  const char16_t* m_pairs;  // indexed by (lead - 0x81) * 191 + (trail - 0x40)
};

// GbkDecoder().ToUtf8(s).
std::string GbkToUtf8(std::string_view s);

}  // namespace lz
