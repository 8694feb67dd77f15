#include "update/UpdateText.h"
#include "web/TextEncodings.h"

#include <gtest/gtest.h>

#include <string>

using namespace lz;
using namespace std::string_literals;

namespace {
const Text kZhongWenGbk = "\xD6\xD0\xCE\xC4";              // 中文
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const Text kDianShiTraditional = "\xEB\x8A\xD2\x95";      // 電視 in GBK
const Text kDianShiSimplified = "\xB5\xE7\xCA\xD3";       // 电视
const std::string kDianShiBig5 = "\xB9\x71\xB5\xF8";      // 電視 in Big5
}  // namespace

TEST(TextEncodings, Utf8ToGbk) {
  struct Case {
    std::string in;
    Text want;
  } cases[] = {
      {kZhongWenUtf8, kZhongWenGbk},
      {"plain ASCII text 123", "plain ASCII text 123"},
      {"", ""},
      {"a\xE4\xB8\xAD" "b", "a\xD6\xD0" "b"},
      // Stops at the first zero byte.
      {"ab\0cd"s, "ab"},
      {kZhongWenUtf8 + "\0x"s, kZhongWenGbk},
      // Characters GBK lacks and invalid bytes become "?".
      {"\xE2\x98\x83", "?"},
      {"a\xFF" "b", "a?b"},
      {"\xE4\xB8", "?"},
      {"\xF0\x9F\x98\x80", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToGbk(c.in), c.want) << c.in;
}

TEST(TextEncodings, Utf16RoundTripCarriesTheTerminatingZeroUnit) {
  EXPECT_EQ(MultiByteToUtf16("A\xE4\xB8\xAD"), "A\0\x2D\x4E\0\0"s);
  EXPECT_EQ(MultiByteToUtf16(kZhongWenGbk, kCodePageGbk), "\x2D\x4E\x87\x65\0\0"s);
  EXPECT_EQ(MultiByteToUtf16(""), "\0\0"s);
  EXPECT_EQ(MultiByteToUtf16("ab\0c"s), "a\0b\0\0\0"s);
  // Default code page is the system's, GBK; output ends at the first zero unit.
  EXPECT_EQ(Utf16ToMultiByte("\x2D\x4E\x87\x65\0\0A\0"s), kZhongWenGbk);
  EXPECT_EQ(Utf16ToMultiByte("\x2D\x4E\x87\x65"s, kCodePageUtf8), kZhongWenUtf8);
  EXPECT_EQ(Utf16ToMultiByte("\x03\x26"s), "?");  // U+2603 is not in GBK
  EXPECT_EQ(Utf16ToMultiByte("\x00\xD8" "A\0"s), "?A");  // unpaired surrogate
  EXPECT_EQ(Utf16ToMultiByte("x"), "");                  // odd trailing byte
  EXPECT_EQ(MultiByteToUtf16("abc", 12345), "");         // unknown code page
}

TEST(TextEncodings, TraditionalToSimplifiedKeepsByteLength) {
  EXPECT_EQ(TraditionalToSimplified(kDianShiTraditional), kDianShiSimplified);
  EXPECT_EQ(TraditionalToSimplified("a" + kDianShiTraditional + "1" + kZhongWenGbk),
            "a" + kDianShiSimplified + "1" + kZhongWenGbk);
  EXPECT_EQ(TraditionalToSimplified("abc"), "abc");
  EXPECT_EQ(TraditionalToSimplified(""), "");
  // A lone lead byte at the end and bytes after a zero byte.
  EXPECT_EQ(TraditionalToSimplified(kDianShiTraditional + "\xEB"), kDianShiSimplified + "\xEB");
  EXPECT_EQ(TraditionalToSimplified(kDianShiTraditional + "\0"s + kDianShiTraditional), kDianShiSimplified);
  // Every output has the input's length whatever the bytes are.
  std::string all;
  for (int i = 1; i < 256; ++i) all.push_back(char(i));
  EXPECT_EQ(TraditionalToSimplified(all).size(), all.size());
}

TEST(TextEncodings, Big5Conversions) {
  EXPECT_EQ(Big5ToGbk(kDianShiBig5), kDianShiTraditional);
  EXPECT_EQ(Big5ToSimplifiedGbk(kDianShiBig5), kDianShiSimplified);
  EXPECT_EQ(Big5ToSimplifiedGbk("ok " + kDianShiBig5), "ok " + kDianShiSimplified);
  EXPECT_EQ(Big5ToGbk(""), "");
}

TEST(TextEncodings, LocalTextComposesCombiningMarks) {
  // e + COMBINING ACUTE ACCENT: GBK has the precomposed letter.
  EXPECT_EQ(Utf8ToLocalText("e\xCC\x81"), "\xA8\xA6");
  EXPECT_EQ(Utf8ToLocalText("u\xCC\x88!"), "\xA8\xB9!");
  EXPECT_NE(Utf8ToGbk("e\xCC\x81"), "\xA8\xA6");
  EXPECT_EQ(Utf8ToLocalText(kZhongWenUtf8), kZhongWenGbk);
  EXPECT_EQ(Utf8ToLocalText(""), "");
  EXPECT_EQ(Utf8ToLocalText("\xD2\xE4\xB8\xAD"), "?" + Text("\xD6\xD0"));
}

TEST(UpdateText, TextBetween) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    const char* want;
  } cases[] = {
      {"xx<a>mid</b>tail</b>", "<a>", "</b>", "mid"},
      {"<b> <a>x</b>", "<a>", "</b>", "x"},
      {"<a>no end", "<a>", "</b>", ""},
      {"no start</b>", "<a>", "</b>", ""},
      {"</b><a>after", "<a>", "</b>", ""},
      {"<a></b>", "<a>", "</b>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TextBetween(c.text, c.start, c.end), c.want) << c.text;
}

TEST(UpdateText, PercentDecodeUtf8) {
  struct Case {
    std::string in;
    Text want;
  } cases[] = {
      {"%E4%B8%AD%e6%96%87", kZhongWenGbk},
      // GBK bytes D8 AD read as UTF-8 are U+062D, which GBK lacks.
      {"43\xD8\xAD", "43?"},
      {"a%41%42c", "aABc"},
      {"plain", "plain"},
      // "%" always eats two bytes; a non-digit counts as -1: (-1*16 + -1) & 0xFF = 0xEF.
      {"100%</p>", "100?p>"},
      {"%7", "o"},  // 7*16 - 1 = 0x6F
      {"x%", "x?"},
      {"%20%", " ?"},
      {"ab%00cd", "ab"},
      {"e%CC%81", "\xA8\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecodeUtf8(c.in), c.want) << c.in;
}
