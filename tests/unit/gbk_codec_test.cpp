#include "text/Gbk.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace lz;

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's windows-936 converter as the box used it: its own substitution
// ("?", default-ignorable characters left out), fallbacks as asked.
Converter OpenIcuGbk(bool fallback) {
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open("windows-936", &err));
  EXPECT_TRUE(U_SUCCESS(err));
  ucnv_setFallback(c.get(), fallback);
  return c;
}

std::u16string IcuDecode(UConverter* c, std::string_view gbk) {
  std::u16string out(gbk.size() + 1, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(c);
  int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), gbk.data(),
                            int32_t(gbk.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err));
  out.resize(size_t(n));
  return out;
}

std::string IcuEncode(UConverter* c, std::u16string_view units) {
  std::string out(units.size() * 2 + 4, '\0');
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(c);
  int32_t n = ucnv_fromUChars(c, out.data(), int32_t(out.size()), reinterpret_cast<const UChar*>(units.data()),
                              int32_t(units.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err));
  out.resize(size_t(n));
  return out;
}

std::u16string Units(char32_t cp) {
  if (cp < 0x10000) return std::u16string(1, char16_t(cp));
  return {char16_t(0xD7C0 + (cp >> 10)), char16_t(0xDC00 | (cp & 0x3FF))};
}

std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
  } else if (cp < 0x10000) {
    s += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
  } else {
    s += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
          char(0x80 | (cp & 0x3F))};
  }
  return s;
}

std::string Hex(std::string_view bytes) {
  std::string s;
  for (char c : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
    s += buf;
  }
  return s;
}

}  // namespace

TEST(GbkCodec, DecodesAndRoundTripsEveryCodeAsIcuDoes) {
  Converter icu = OpenIcuGbk(false);
  GbkDecoder decoder;
  std::vector<std::string> mismatches;
  auto check = [&](const std::string& bytes) {
    const std::u16string want = IcuDecode(icu.get(), bytes);
    const std::u16string got = GbkToUtf16(bytes);
    // And back: the code ICU gives for what it decoded.
    const std::string wantBack = IcuEncode(icu.get(), want);
    const std::string gotBack = GbkFromUtf16(got, GbkUnmappable::Question);
    if (got != want || gotBack != wantBack) mismatches.push_back(Hex(bytes));
  };
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string two{char(lead), char(trail)};
      check(two);
      // One character of two bytes, except where the trail byte is none.
      EXPECT_EQ(decoder.Decode(two, 0).length, trail == 0x7F ? 1 : 2);
    }
  // Bytes standing alone: the euro sign, 0xFF, a lead byte at the end or
  // before a byte that is no trail byte.
  for (int b = 0x80; b <= 0xFF; ++b) {
    check(std::string{char(b)});
    check(std::string{char(b), '0'});
    check(std::string{char(b), char(0xFF)});
  }
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differ, first " << mismatches.front();
}

TEST(GbkCodec, EncodesEveryCodePointAsIcuDoes) {
  Converter exact = OpenIcuGbk(false);
  Converter bestFit = OpenIcuGbk(true);
  std::vector<char32_t> codePoints;
  for (char32_t cp = 0; cp <= 0xFFFF; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) codePoints.push_back(cp);
  // Outside the BMP GBK has nothing; ICU leaves some out unwritten.
  for (char32_t cp : {0x10000, 0x1BC9F, 0x1BCA0, 0x1BCA3, 0x1BCA4, 0x1D173, 0x1D17A, 0x1F600, 0x20000, 0xE0000,
                      0xE0001, 0xE0FFF, 0xE1000, 0x10FFFF})
    codePoints.push_back(cp);
  std::vector<char32_t> mismatches;
  for (char32_t cp : codePoints) {
    const std::u16string units = Units(cp);
    const std::string want = IcuEncode(exact.get(), units);
    const std::string wantBest = IcuEncode(bestFit.get(), units);
    char code[2];
    const int n = GbkEncode(cp, code);
    const int nBest = GbkEncode(cp, code, true);
    // GbkEncode is the exact code alone: what ICU wrote unless it wrote "?"
    // or nothing for a character without one.
    const bool exactCode = !want.empty() && (want != "?" || cp == '?');
    const bool bestCode = !wantBest.empty() && (wantBest != "?" || cp == '?');
    if (GbkFromUtf16(units, GbkUnmappable::Question) != want ||
        GbkFromUtf8(Utf8(cp), GbkUnmappable::Question) != want ||
        GbkFromUtf16(units, GbkUnmappable::BestFit) != wantBest ||
        GbkFromUtf8(Utf8(cp), GbkUnmappable::BestFit) != wantBest || n != (exactCode ? int(want.size()) : 0) ||
        nBest != (bestCode ? int(wantBest.size()) : 0))
      mismatches.push_back(cp);
  }
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differ, first U+" << std::hex
                                  << unsigned(mismatches.front());
}

TEST(GbkCodec, InvalidUtf8BecomesWhatIcuMakesOfIt) {
  // Each ill-formed part gives one U+FFFD, counted as ICU's UTF-8 converter
  // counts them; then GBK's "?".
  std::vector<std::string> inputs = {
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
      "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",
      "\xFC\x84\x80\x80\x80\x80", "\xFE\xFF", "\x80\xBF\x80", "\xC2", "\xE4\xB8", "\xE4\xB8x", "\xF0\x9F\x98",
      "\xF0\x9F\x98x", "\xF0\x9Fx", "\xE4\xC2\xA9", "a\xF0\x9F\x98\x80\xE4\xB8\xAD!",
  };
  // And soups of lead, trail and ASCII bytes.
  const unsigned char alphabet[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                    0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 'a', 0xB8, 0xAD};
  unsigned seed = 7;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    for (int k = 0; k < 12; ++k) {
      seed = seed * 1103515245u + 12345u;
      s += char(alphabet[(seed >> 16) % sizeof alphabet]);
    }
    inputs.push_back(s);
  }
  std::vector<std::string> mismatches;
  for (const std::string& in : inputs) {
    std::string want(in.size() * 2 + 4, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n =
        ucnv_convert("windows-936", "UTF-8", want.data(), int32_t(want.size()), in.data(), int32_t(in.size()), &err);
    ASSERT_TRUE(U_SUCCESS(err)) << Hex(in);
    want.resize(size_t(n));
    if (GbkFromUtf8(in, GbkUnmappable::Question) != want) mismatches.push_back(Hex(in));
  }
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differ, first " << mismatches.front();
}

TEST(GbkCodec, UnmappablePolicies) {
  struct Case {
    std::u16string utf16;  // empty: UTF-8 input only
    std::string utf8;      // empty: UTF-16 input only
    std::string question, bestFit, percent, reference;
  } cases[] = {
      {u"中x", "中x", "\xD6\xD0x", "\xD6\xD0x", "\xD6\xD0x", "\xD6\xD0x"},
      {u"€", "€", "\x80", "\x80", "\x80", "\x80"},
      {u"\U0001F600", "\U0001F600", "?", "?", "%F0%9F%98%80", "&#x1F600;"},
      {u"a\u2028b", "a\u2028b", "a?b", "a?b", "a%E2%80%A8b", "a&#x2028;b"},
      // Invisible format characters: ICU's "?" leaves them out.
      {u"a\u200Bb\uFE0F", "a\u200Bb\uFE0F", "ab", "ab", "a%E2%80%8Bb%EF%B8%8F", "a&#x200B;b&#xFE0F;"},
      {u"\U000E0001", "\U000E0001", "", "", "%F3%A0%80%81", "&#xE0001;"},
      // Characters with a nearest code only.
      {u"\u00C0\u00AD", "\u00C0\u00AD", "?", "\xA8\xA4-", "%C3%80%C2%AD", "&#xC0;&#xAD;"},
      // Input that is no text.
      {u"", "\xFF" "a", "?a", "?a", "%EF%BF%BDa", "&#xFFFD;a"},
      {u"", "\xE4\xB8" "a", "?a", "?a", "%EF%BF%BDa", "&#xFFFD;a"},
      {u"", "\xED\xA0\x80", "???", "???", "%EF%BF%BD%EF%BF%BD%EF%BF%BD", "&#xFFFD;&#xFFFD;&#xFFFD;"},
      {std::u16string{char16_t(0xD800)} + u"x", "", "?x", "?x", "%EF%BF%BDx", "&#xFFFD;x"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD83D)}, "", "??", "??", "%EF%BF%BD%EF%BF%BD",
       "&#xFFFD;&#xFFFD;"},
  };
  const std::pair<GbkUnmappable, std::string Case::*> policies[] = {
      {GbkUnmappable::Question, &Case::question},
      {GbkUnmappable::BestFit, &Case::bestFit},
      {GbkUnmappable::PercentUtf8, &Case::percent},
      {GbkUnmappable::CharReference, &Case::reference},
  };
  for (const Case& c : cases) {
    for (const auto& [policy, field] : policies) {
      SCOPED_TRACE(testing::Message() << "policy " << int(policy) << ", UTF-8 " << Hex(c.utf8));
      const std::string& want = c.*field;
      // Repeated between ASCII runs of every length up to a block and more,
      // so that escapes fall everywhere around the bulk copies and the
      // output has to grow.
      std::u16string manyUtf16;
      std::string manyUtf8, manyWant;
      for (int k = 0; k < 300; ++k) {
        const std::string ascii(size_t(1 + k % 19), char('a' + k % 26));
        manyUtf16 += std::u16string(ascii.begin(), ascii.end()) + c.utf16;
        manyUtf8 += ascii + c.utf8;
        manyWant += ascii + want;
      }
      if (!c.utf16.empty()) {
        EXPECT_EQ(GbkFromUtf16(c.utf16, policy), want);
        EXPECT_EQ(GbkFromUtf16(manyUtf16, policy), manyWant);
      }
      if (!c.utf8.empty()) {
        EXPECT_EQ(GbkFromUtf8(c.utf8, policy), want);
        EXPECT_EQ(GbkFromUtf8(manyUtf8, policy), manyWant);
      }
    }
  }
  EXPECT_EQ(GbkFromUtf8("", GbkUnmappable::CharReference), "");
  EXPECT_EQ(GbkFromUtf16(u"", GbkUnmappable::PercentUtf8), "");
}

TEST(GbkCodec, InvalidBytesReplacedOrDropped) {
  struct Case {
    std::string gbk;
    std::u16string replaced, dropped;
  } cases[] = {
      {"a\xD6\xD0z", u"a中z", u"a中z"},
      {"\xD6", u"\uFFFD", u""},                  // lead byte at the end
      {"a\xD6", u"a\uFFFD", u"a"},
      {"\xD6\x7F", u"\uFFFD\x7F", u"\x7F"},      // 0x7F is no trail byte
      {"\xD6\x30\xD6", u"\uFFFD" u"0\uFFFD", u"0"},
      {"\x81\xFF", u"\uFFFD\uF8F5", u"\uF8F5"},  // nor is 0xFF, a character of its own
      {"\xFF\xD6\xD0", u"\uF8F5中", u"\uF8F5中"},
      {"\x80", u"€", u"€"},
      {"", u"", u""},
  };
  auto utf8 = [](const std::u16string& units) {
    std::string s;
    for (char16_t u : units) s += Utf8(u);
    return s;
  };
  for (const Case& c : cases) {
    // Also behind a run of ASCII long enough for the bulk copy.
    for (const std::string& prefix : {std::string(), std::string(21, 'x')}) {
      SCOPED_TRACE(Hex(prefix + c.gbk));
      const std::u16string wide(prefix.begin(), prefix.end());
      EXPECT_EQ(GbkToUtf16(prefix + c.gbk), wide + c.replaced);
      EXPECT_EQ(GbkToUtf16(prefix + c.gbk, GbkInvalid::Drop), wide + c.dropped);
      EXPECT_EQ(GbkToUtf8(prefix + c.gbk), prefix + utf8(c.replaced));
      EXPECT_EQ(GbkToUtf8(prefix + c.gbk, GbkInvalid::Drop), prefix + utf8(c.dropped));
    }
  }
}

TEST(GbkCodec, WholeTextAgreesWithCharacterByCharacter) {
  // Runs of ASCII of every length around the block sizes the bulk decoders
  // copy, between double-byte characters (some ending in an ASCII byte),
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
  // Character by character, with the UTF-8 and UTF-16 written out here.
  struct Reference {
    std::string utf8, utf8Dropped;
    std::u16string utf16, utf16Dropped;
    std::string kept;  // the bytes of the valid characters
    std::vector<size_t> lone;
  };
  auto reference = [&](std::string_view s) {
    Reference r;
    for (size_t i = 0; i < s.size();) {
      GbkChar c = decoder.Decode(s, i);
      if (c.length == 1 && static_cast<unsigned char>(s[i]) >= 0x80) r.lone.push_back(r.utf8.size());
      r.utf8 += Utf8(c.codePoint);
      r.utf16 += char16_t(c.codePoint);
      if (c.codePoint != 0xFFFD) {
        r.kept += s.substr(i, size_t(c.length));
        r.utf8Dropped += Utf8(c.codePoint);
        r.utf16Dropped += char16_t(c.codePoint);
      }
      i += size_t(c.length);
    }
    return r;
  };
  // Starting at different offsets moves every run against the blocks.
  for (size_t from : {0, 1, 7, 15}) {
    SCOPED_TRACE(from);
    const std::string_view s = std::string_view(gbk).substr(from);
    const Reference want = reference(s);
    std::vector<size_t> lone;
    LargeBuffer out;
    const size_t n = decoder.ToUtf8(s, out, &lone);
    ASSERT_NE(n, SIZE_MAX);
    EXPECT_EQ(std::string_view(out.Data(), n), want.utf8);
    EXPECT_EQ(lone, want.lone);
    EXPECT_EQ(GbkToUtf8(s), want.utf8);
    EXPECT_EQ(GbkToUtf8(s, GbkInvalid::Drop), want.utf8Dropped);
    EXPECT_EQ(GbkToUtf16(s), want.utf16);
    EXPECT_EQ(GbkToUtf16(s, GbkInvalid::Drop), want.utf16Dropped);
    // And back again: every character here has a code point of its own, so
    // the text returns whole but for its invalid bytes.
    EXPECT_EQ(GbkFromUtf8(want.utf8Dropped, GbkUnmappable::Question), want.kept);
    EXPECT_EQ(GbkFromUtf16(want.utf16Dropped, GbkUnmappable::Question), want.kept);
  }
}
