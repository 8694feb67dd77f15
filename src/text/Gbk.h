#pragma once
// Code page 936 (GBK), the box's own text encoding, both ways: the one codec
// of the box and its site. Its tables are generated at build time from the
// installed ICU's windows-936 converter (src/text/tools/gbk_table_gen.cpp),
// so that it gives what that converter gives, byte for byte, without one.
//
// Decoding splits GBK bytes into characters the same fixed way everywhere:
// a byte below 0x80 is one character; a byte 0x81-0xFE followed by a byte
// 0x40-0x7E or 0x80-0xFE is one double-byte character; any other byte is
// one character on its own (0x80 is the euro sign, 0xFF the private-use
// U+F8F5, the rest are invalid).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/LargeBuffer.h"

namespace lz {

// What decoding makes of bytes that are no GBK character.
enum class GbkInvalid {
  Replace,  // U+FFFD
  Drop,     // nothing
};

// What encoding makes of a character GBK has no code for. Input that is no
// text (a byte that starts no UTF-8 character, a lone surrogate) counts as
// U+FFFD, which GBK lacks.
enum class GbkUnmappable {
  // "?"; invisible format characters (U+200B, U+FEFF, variation selectors,
  // the other default-ignorable code points) are left out.
  Question,
  // The nearest code where the table has one ("À" becomes "à", U+00AD "-"),
  // otherwise as Question.
  BestFit,
  // Its UTF-8 bytes percent-encoded ("%E2%80%A8"), so that a link keeps
  // meaning what it meant.
  PercentUtf8,
  // An HTML character reference ("&#x1F600;"), so that a page still shows it.
  CharReference,
};

// UTF-8 / UTF-16 -> GBK.
std::string GbkFromUtf8(std::string_view utf8, GbkUnmappable unmappable);
std::string GbkFromUtf16(std::u16string_view utf16, GbkUnmappable unmappable);
// The GBK code of one code point into `out`: the number of bytes (1 or 2),
// 0 when GBK has none (with `bestFit`, also none among the nearest codes).
int GbkEncode(char32_t codePoint, char out[2], bool bestFit = false);

struct GbkChar {
  char32_t codePoint;  // U+FFFD for an invalid byte
  int length;          // bytes taken from the GBK text: 1 or 2
};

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
    return {m_singles[b - 0x80], 1};
  }

  // The whole text decoded to UTF-8, character by character as above.
  std::string ToUtf8(std::string_view s, GbkInvalid invalid = GbkInvalid::Replace) const;
  // Same with U+FFFD for invalid bytes, into `out`; returns the number of
  // bytes written, or SIZE_MAX when no memory could be had. `lone`
  // (optional) receives the UTF-8 offset of every character made from a lone
  // byte 0x80-0xFF, in order.
  size_t ToUtf8(std::string_view s, LargeBuffer& out, std::vector<size_t>* lone = nullptr) const;
  // The whole text decoded to UTF-16 into `out`, which has room for
  // s.size() units (one character never takes more units than bytes);
  // returns the number of units written.
  size_t ToUtf16(std::string_view s, char16_t* out, GbkInvalid invalid = GbkInvalid::Replace) const;

 private:
  const char16_t* m_pairs;    // indexed by (lead - 0x81) * 191 + (trail - 0x40)
  const char16_t* m_singles;  // indexed by byte - 0x80
};

// GBK -> UTF-8 / UTF-16.
std::string GbkToUtf8(std::string_view gbk, GbkInvalid invalid = GbkInvalid::Replace);
std::u16string GbkToUtf16(std::string_view gbk, GbkInvalid invalid = GbkInvalid::Replace);

}  // namespace lz
