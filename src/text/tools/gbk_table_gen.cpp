// Build-time generator of GbkTables.inc: code page 936 as the installed ICU's
// "windows-936" converter has it, so that the GBK codec (src/text/Gbk.cpp)
// needs no converter at run time and agrees byte for byte with the ICU the
// box links. It writes
//   kPairs    the code point of every double-byte code (U+FFFD where ICU
//             defines none), index (lead - 0x81) * 191 + (trail - 0x40);
//   kSingles  what a byte 0x80-0xFF standing alone decodes to;
//   kEncode   what every BMP code point encodes to with ICU's defaults
//             (fallbacks off): the code, 0 for none, kSkipped where ICU's
//             substitution writes nothing (default-ignorable characters);
//   kBestFit  the further codes ICU gives with fallbacks on, by code point;
//   kSkippedSupplementary  the ranges of supplementary code points that
//             ICU's substitution writes nothing for.
// It stops with an error where ICU breaks what the codec takes for granted:
// ASCII as itself both ways, one code point a code, nothing outside the BMP.
//   gbk_table_gen <output file>
// The unit tests compare the codec with ICU.
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr unsigned kSkipped = 0xFFFF;  // no GBK code: 0xFF is no trail byte

int Fail(const char* what) {
  std::fprintf(stderr, "gbk_table_gen: %s\n", what);
  return 1;
}

UConverter* Open(bool fallback) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-936", &err);
  if (U_FAILURE(err)) return nullptr;
  ucnv_setFallback(cnv, fallback);
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(cnv);
    return nullptr;
  }
  return cnv;
}

// The UTF-16 units the bytes decode to; empty when ICU stops at them.
std::u16string Decode(UConverter* cnv, const char* bytes, int n) {
  UChar units[8];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(cnv);
  int32_t len = ucnv_toUChars(cnv, units, 8, bytes, n, &err);
  if (U_FAILURE(err)) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(units), size_t(len));
}

// The code a code point encodes to: 0 for none, kSkipped when ICU's
// callbacks write nothing for it, -1 when it gives more than one code.
long Encode(UConverter* cnv, UChar32 cp) {
  UChar units[2];
  int32_t n = 0;
  if (cp > 0xFFFF) {
    units[n++] = UChar(0xD7C0 + (cp >> 10));
    units[n++] = UChar(0xDC00 | (cp & 0x3FF));
  } else {
    units[n++] = UChar(cp);
  }
  char bytes[8];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(cnv);
  int32_t len = ucnv_fromUChars(cnv, bytes, 8, units, n, &err);
  if (U_FAILURE(err)) return 0;
  if (len == 0) return kSkipped;
  if (len == 1) return static_cast<unsigned char>(bytes[0]);
  if (len == 2) return long(static_cast<unsigned char>(bytes[0])) << 8 | static_cast<unsigned char>(bytes[1]);
  return -1;
}

void Row(FILE* out, unsigned value, int& column) {
  std::fprintf(out, value ? "0x%X," : "0,", value);
  if (++column % 16 == 0) std::fprintf(out, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gbk_table_gen <output file>\n");
    return 2;
  }
  UConverter* exact = Open(false);
  UConverter* bestFit = Open(true);
  if (!exact || !bestFit) return Fail("no windows-936 converter in ICU");

  for (int b = 0; b < 0x80; ++b) {
    const char byte = char(b);
    if (Decode(exact, &byte, 1) != std::u16string(1, char16_t(b))) return Fail("an ASCII byte decodes to another");
    if (Encode(exact, b) != b) return Fail("an ASCII character encodes to another");
  }

  std::vector<unsigned> pairs;
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      unsigned cp = 0xFFFD;
      if (trail != 0x7F) {
        const char two[2] = {char(lead), char(trail)};
        std::u16string units = Decode(exact, two, 2);
        if (units.size() > 1) return Fail("a double-byte code decodes to more than one unit");
        if (units.size() == 1 && units[0] != 0x1A) cp = units[0];
      }
      pairs.push_back(cp);
    }
  std::vector<unsigned> singles;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char byte = char(b);
    std::u16string units = Decode(exact, &byte, 1);
    singles.push_back(units.size() == 1 && units[0] != 0x1A ? unsigned(units[0]) : 0xFFFDu);
  }

  std::vector<unsigned> encode(0x10000, 0);
  std::vector<std::pair<unsigned, unsigned>> fallbacks;
  for (UChar32 cp = 0; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // no characters: each encoder handles them
    const long code = Encode(exact, cp);
    const long best = Encode(bestFit, cp);
    if (code < 0 || best < 0) return Fail("a code point encodes to more than one code");
    encode[size_t(cp)] = unsigned(code);
    if (best == code) continue;
    if (code != 0 && code != long(kSkipped)) return Fail("fallbacks change a code point's own code");
    if (best != 0 && best != long(kSkipped)) fallbacks.emplace_back(unsigned(cp), unsigned(best));
  }
  std::vector<std::pair<unsigned, unsigned>> skipped;
  for (UChar32 cp = 0x10000; cp <= 0x10FFFF; ++cp) {
    const long code = Encode(exact, cp);
    if (code != Encode(bestFit, cp) || (code != 0 && code != long(kSkipped)))
      return Fail("a code point outside the BMP has a code");
    if (code != long(kSkipped)) continue;
    if (!skipped.empty() && skipped.back().second + 1 == unsigned(cp))
      skipped.back().second = unsigned(cp);
    else
      skipped.emplace_back(unsigned(cp), unsigned(cp));
  }
  ucnv_close(exact);
  ucnv_close(bestFit);

  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Generated at build time from ICU's windows-936 table (src/text/tools/gbk_table_gen.cpp).\n");
  std::fprintf(out, "// Do not edit.\n");
  int column = 0;
  std::fprintf(out, "constexpr char16_t kPairs[126 * 191] = {\n");
  for (unsigned v : pairs) Row(out, v, column);
  std::fprintf(out, "};\nconstexpr char16_t kSingles[128] = {\n");
  column = 0;
  for (unsigned v : singles) Row(out, v, column);
  std::fprintf(out, "};\nconstexpr uint16_t kEncode[0x10000] = {\n");
  column = 0;
  for (unsigned v : encode) Row(out, v, column);
  std::fprintf(out, "};\nconstexpr CodeMapping kBestFit[] = {\n");
  for (const auto& [cp, code] : fallbacks) std::fprintf(out, "{0x%X,0x%X},\n", cp, code);
  std::fprintf(out, "{0x110000,0},  // past every code point, so that the list is never empty\n");
  std::fprintf(out, "};\nconstexpr CodeRange kSkippedSupplementary[] = {\n");
  for (const auto& [first, last] : skipped) std::fprintf(out, "{0x%X,0x%X},\n", first, last);
  std::fprintf(out, "{0x110000,0x110000},  // likewise\n");
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
