#pragma once

// Subtitle files come in whatever encoding their maker's system used: Chinese
// releases mostly GBK/GB18030 or Big5, some UTF-16, newer ones UTF-8. This
// finds the encoding and turns the bytes into UTF-8 (ICU). No Qt, no libav.

#include <string>
#include <string_view>

namespace lz::media {

struct DecodedText {
  std::string utf8;     // the text, without a byte order mark; bytes that do not decode become U+FFFD
  std::string charset;  // "UTF-8", "UTF-16LE", "UTF-16BE", "GB18030", "Big5"
};

// The encoding of subtitle bytes, in this order: a byte order mark; strict
// UTF-8 (pure ASCII included); NUL bytes in a UTF-16 pattern; ICU's detector
// among GB18030, Big5 and UTF-16 when it is sure (confidence >= 50 over at
// least 50 non-ASCII bytes); else GB18030, the most common encoding of
// Chinese subtitles and a superset of GBK.
std::string DetectSubtitleCharset(std::string_view bytes);

// Decodes with DetectSubtitleCharset's answer.
DecodedText DecodeSubtitleText(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsStrictUtf8(std::string_view bytes);

}  // namespace lz::media
