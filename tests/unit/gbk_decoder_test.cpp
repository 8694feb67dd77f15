#include "web/GbkDecoder.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>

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
