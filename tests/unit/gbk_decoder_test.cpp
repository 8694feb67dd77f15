#include "web/GbkDecoder.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <string_view>
#include <vector>

using namespace lz;

TEST(GbkDecoder, TableAgreesWithIcu) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-936", &err);
  ASSERT_TRUE(U_SUCCESS(err));
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  GbkDecoder decoder;
  int mismatches = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      std::string two{char(lead), char(trail)};
      UChar out[4];
      err = U_ZERO_ERROR;
      ucnv_reset(cnv);
      int32_t len = ucnv_toUChars(cnv, out, 4, two.data(), 2, &err);
      char32_t want = U_SUCCESS(err) && len == 1 ? out[0] : 0xFFFD;
      GbkChar got = decoder.Decode(two, 0);
      if (got.codePoint != want || got.length != 2) ++mismatches;
    }
  std::string euro{char(0x80)};
  UChar out[4];
  err = U_ZERO_ERROR;
  ucnv_reset(cnv);
  ASSERT_EQ(ucnv_toUChars(cnv, out, 4, euro.data(), 1, &err), 1);
  EXPECT_EQ(decoder.Decode(euro, 0).codePoint, char32_t(out[0]));
  ucnv_close(cnv);
  EXPECT_EQ(mismatches, 0);
}

TEST(GbkDecoder, SplitsInvalidBytesIntoSingleCharacters) {
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {"a\xD6\xD0z", "a\xE4\xB8\xADz"},
      {"\xD6", "\xEF\xBF\xBD"},           // lead byte at the end
      {"\xD6\x7F", "\xEF\xBF\xBD\x7F"},   // 0x7F is no trail byte
      {"\xFF\xD6\xD0", "\xEF\xBF\xBD\xE4\xB8\xAD"},
      {"\x80", "\xE2\x82\xAC"},
      {std::string(20, 'x') + "\xCE\xC4", std::string(20, 'x') + "\xE6\x96\x87"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
}

TEST(GbkDecoder, WholeTextAgreesWithCharacterByCharacter) {
  // Runs of ASCII of every length around the block sizes the bulk decoder
  // copies, between double-byte characters (some ending in an ASCII byte),
  // lone bytes and a lead byte at the very end.
  const std::string pieces[] = {"\xD6\xD0", "\xA1\xA4", "\x81\x40", "\x80", "\xFF", "\xD6\x7F", "\xC4\xE3\xBA\xC3"};
  std::string gbk;
  unsigned seed = 11;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    gbk += std::string((seed >> 16) % 40, char('a' + i % 26));
    gbk += pieces[(seed >> 8) % 7];
  }
  gbk += "\xD6";
  GbkDecoder decoder;
  // Character by character, with the UTF-8 written out here.
  auto reference = [&](std::string_view s, std::vector<size_t>& lone) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      GbkChar c = decoder.Decode(s, i);
      if (c.length == 1 && static_cast<unsigned char>(s[i]) >= 0x80) lone.push_back(out.size());
      const char32_t cp = c.codePoint;
      if (cp < 0x80) {
        out += char(cp);
      } else if (cp < 0x800) {
        out += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
      } else {
        out += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
      }
      i += size_t(c.length);
    }
    return out;
  };
  // Starting at different offsets moves every run against the blocks.
  for (size_t from : {0, 1, 7, 15}) {
    SCOPED_TRACE(from);
    const std::string_view s = std::string_view(gbk).substr(from);
    std::vector<size_t> wantLone, lone;
    const std::string want = reference(s, wantLone);
    LargeBuffer out;
    const size_t n = decoder.ToUtf8(s, out, &lone);
    ASSERT_NE(n, SIZE_MAX);
    EXPECT_EQ(std::string_view(out.Data(), n), want);
    EXPECT_EQ(lone, wantLone);
    EXPECT_EQ(GbkToUtf8(s), want);
  }
}
