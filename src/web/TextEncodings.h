#pragma once
// Conversions between the box's GBK text and the other encodings it meets:
// UTF-8 (torrent file names, pages, update notes) and Big5 (pages), through
// UTF-16, plus the traditional-to-simplified character mapping.
//
// Code pages are given by their numbers: 936 (GBK), 950 (Big5), 65001
// (UTF-8); 0 stands for the system's own code page, 936. GBK goes through
// the box's GBK codec (text/Gbk.h), the others through ICU. A character a
// code page cannot hold becomes the nearest one its table gives ("À" -> "à"),
// else "?" (invisible format characters such as U+200B are left out);
// invalid input bytes decode to U+FFFD (and so end up as "?" in GBK). An
// unknown code page gives an empty result.
#include <string>
#include <string_view>

#include "web/GbkText.h"

namespace lz {

inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageBig5 = 950;
inline constexpr int kCodePageUtf8 = 65001;

// UTF-16 (little-endian, two bytes per unit) of `text` up to its first zero
// byte, followed by one zero unit.
std::string MultiByteToUtf16(std::string_view text, int codePage = kCodePageUtf8);
// The UTF-16 units up to the first zero unit, encoded into the code page;
// the result ends at its first zero byte.
Text Utf16ToMultiByte(std::string_view utf16, int codePage = 0);
// UTF-8 -> GBK, up to the first zero byte.
Text Utf8ToGbk(std::string_view utf8);
// Big5 -> GBK, up to the first zero byte.
Text Big5ToGbk(std::string_view big5);
// Each traditional character replaced by its simplified form when that has
// the same GBK byte length; the result has the byte length of the input (up
// to its first zero byte).
Text TraditionalToSimplified(std::string_view gbk);
// Big5ToGbk, then TraditionalToSimplified.
Text Big5ToSimplifiedGbk(std::string_view big5);
// UTF-8 -> GBK like Utf8ToGbk, except that a base character followed by a
// combining mark becomes the precomposed character where one exists.
Text Utf8ToLocalText(std::string_view utf8);

}  // namespace lz
