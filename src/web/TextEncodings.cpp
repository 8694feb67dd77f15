/*
 * Converts between GBK and UTF-8, Big5 and UTF-16. GBK goes through the codec in text/Gbk.h, and
 * every other code page through an ICU converter that Open creates for each call. Every entry
 * point first cuts its input at the first zero byte with UpToZero. ToUnits and FromUnits wrap the
 * ICU calls and retry once with the size ICU reports when the first buffer is too small.
 * TraditionalToSimplified keeps a process-wide cache of mapped GBK codes and a transliterator,
 * both guarded by one mutex.
 */
#include "web/TextEncodings.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "text/Gbk.h"

namespace lz {
namespace {

// Lets the unique_ptr close the converter on every return path of Open and its callers.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Invalid input always decodes to U+FFFD (ICU would give U+001A for some
// single bytes of the double-byte code pages).
void ToUReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                    UErrorCode* err) {
  // The unassigned, illegal and irregular reasons are handled here. Reset, close and clone calls,
  // which rank above them, pass through untouched.
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  // Clears the error so conversion goes on, and writes a single U+FFFD for the bad bytes.
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// Code page 0 stands for the system code page and is treated as GBK.
bool IsGbk(int codePage) { return codePage == 0 || codePage == kCodePageGbk; }

// The nearest code where GBK has no exact one, then "?", as the converters
// below do for their code pages.
constexpr GbkUnmappable kUnmappable = GbkUnmappable::BestFit;

// Opens the converter of a code page other than GBK (the GBK codec serves
// that) with the replacement rules above.
Converter Open(int codePage) {
  const char* name = nullptr;
  char buf[32];
  switch (codePage) {
    case kCodePageBig5: name = "windows-950"; break;
    case kCodePageUtf8: name = "UTF-8"; break;
    default:
      // "windows-" plus any int fits in 32 bytes. A number ICU has no converter for makes
      // ucnv_open fail, and the caller then returns an empty result.
      std::snprintf(buf, sizeof buf, "windows-%d", codePage);
      name = buf;
  }
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &err));
  if (U_FAILURE(err) || !c) return nullptr;
  // Errors from this call and the two below collect in err and are checked together at the end.
  ucnv_setToUCallBack(c.get(), ToUReplacement, nullptr, nullptr, nullptr, &err);
  // UTF-8 can hold every character, so substitution and fallbacks only apply to table code pages.
  if (ucnv_getType(c.get()) != UCNV_UTF8) {
    // Characters the code page cannot hold become its default character "?";
    // best-fit mappings are used where the table has them.
    ucnv_setSubstChars(c.get(), "?", 1, &err);
    ucnv_setFallback(c.get(), true);
  }
  if (U_FAILURE(err)) return nullptr;
  return c;
}

// Returns the part before the first zero byte, or the whole view when there is none.
std::string_view UpToZero(std::string_view s) {
  const void* z = std::memchr(s.data(), 0, s.size());
  return z ? s.substr(0, size_t(static_cast<const char*>(z) - s.data())) : s;
}

std::u16string ToUnits(UConverter* from, std::string_view in) {
  std::u16string units;
  // Empty input gives empty output. The size limit keeps the lengths passed to ICU as int32_t in
  // range.
  if (in.empty() || in.size() > size_t(INT32_MAX / 2)) return units;
  // First guess of one unit per input byte, plus room for the terminating zero.
  units.resize(in.size() + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(from, reinterpret_cast<UChar*>(units.data()), int32_t(units.size()), in.data(),
                            int32_t(in.size()), &err);
  // After an overflow, n holds the needed length. The converter is reset so state left from the
  // failed pass does not carry into the retry.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    units.resize(size_t(n) + 1);
    err = U_ZERO_ERROR;
    ucnv_reset(from);
    n = ucnv_toUChars(from, reinterpret_cast<UChar*>(units.data()), int32_t(units.size()), in.data(),
                      int32_t(in.size()), &err);
  }
  // Any failure gives an empty result rather than partial text.
  if (U_FAILURE(err)) return {};
  units.resize(size_t(n));
  return units;
}

Text FromUnits(UConverter* to, std::u16string_view units) {
  Text out;
  if (units.empty() || units.size() > size_t(INT32_MAX / 4)) return out;
  // First guess of two bytes per unit plus slack. The INT32_MAX / 4 limit above keeps this within
  // int32_t.
  out.resize(units.size() * 2 + 8);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(to, out.data(), int32_t(out.size()), reinterpret_cast<const UChar*>(units.data()),
                              int32_t(units.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(size_t(n) + 1);
    err = U_ZERO_ERROR;
    ucnv_reset(to);
    n = ucnv_fromUChars(to, out.data(), int32_t(out.size()), reinterpret_cast<const UChar*>(units.data()),
                        int32_t(units.size()), &err);
  }
  if (U_FAILURE(err)) return {};
  out.resize(size_t(n));
  // Trims at any zero byte in the output, so the result ends at its first zero byte.
  out.resize(UpToZero(out).size());
  return out;
}

// A base character followed by non-spacing marks becomes the precomposed
// character where Unicode defines one; other marks stay separate.
std::u16string ComposePairs(std::u16string_view in) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  std::u16string out;
  out.reserve(in.size());
  // Without an NFC instance the input is returned unchanged.
  if (U_FAILURE(err)) return std::u16string(in);
  size_t i = 0;
  while (i < in.size()) {
    UChar32 base;
    U16_NEXT(in.data(), i, in.size(), base);
    while (i < in.size()) {
      // Peeks at the next code point through j. i only moves past a mark that composed, so a mark
      // that does not compose is emitted later as its own base.
      size_t j = i;
      UChar32 mark;
      U16_NEXT(in.data(), j, in.size(), mark);
      if (u_charType(mark) != U_NON_SPACING_MARK) break;
      // Example: "e" then U+0301 becomes U+00E9. Further marks keep composing onto the result
      // until one does not.
      UChar32 composed = unorm2_composePair(nfc, base, mark);
      if (composed < 0) break;
      base = composed;
      i = j;
    }
    // Code points above U+FFFF go back out as a surrogate pair.
    if (base <= 0xFFFF) {
      out.push_back(char16_t(base));
    } else {
      out.push_back(char16_t(U16_LEAD(base)));
      out.push_back(char16_t(U16_TRAIL(base)));
    }
  }
  return out;
}

// Pure ASCII is the same bytes in GBK and UTF-8, so callers return it unchanged.
bool HasNonAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

}  // namespace

std::string MultiByteToUtf16(std::string_view text, int codePage) {
  std::u16string units;
  if (IsGbk(codePage)) {
    units = GbkToUtf16(UpToZero(text));
  } else {
    Converter from = Open(codePage);
    if (!from) return {};
    units = ToUnits(from.get(), UpToZero(text));
  }
  std::string out;
  out.reserve(units.size() * 2 + 2);
  // Low byte first: U+4E2D becomes 0x2D, 0x4E.
  for (char16_t u : units) {
    out.push_back(char(u & 0xFF));
    out.push_back(char(u >> 8));
  }
  // Two zero bytes make the single terminating zero unit.
  out.append(2, '\0');
  return out;
}

Text Utf16ToMultiByte(std::string_view utf16, int codePage) {
  std::u16string units;
  units.reserve(utf16.size() / 2);
  // A trailing odd byte is ignored, and reading stops at the first zero unit.
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    auto u = char16_t(static_cast<unsigned char>(utf16[i]) | static_cast<unsigned char>(utf16[i + 1]) << 8);
    if (u == 0) break;
    units.push_back(u);
  }
  if (IsGbk(codePage)) return GbkFromUtf16(units, kUnmappable);
  Converter to = Open(codePage);
  if (!to) return {};
  return FromUnits(to.get(), units);
}

Text Utf8ToGbk(std::string_view utf8) {
  utf8 = UpToZero(utf8);
  if (!HasNonAscii(utf8)) return Text(utf8);
  return GbkFromUtf8(utf8, kUnmappable);
}

Text Big5ToGbk(std::string_view big5) {
  big5 = UpToZero(big5);
  Converter from = Open(kCodePageBig5);
  if (!from) return {};
  return GbkFromUtf16(ToUnits(from.get(), big5), kUnmappable);
}

Text TraditionalToSimplified(std::string_view gbk) {
  gbk = UpToZero(gbk);
  // The output starts as a copy of the input. Only two-byte codes are overwritten in place, which
  // keeps the byte length.
  Text out(gbk);
  if (!HasNonAscii(gbk)) return out;

  // The mapping of each double-byte code, worked out on first use.
  static std::mutex mutex;
  // 0 marks a code not yet looked up; no two-byte GBK code is 0 because lead bytes start at 0x81.
  // Once looked up, an entry holds either the code itself or its simplified replacement.
  static std::array<uint16_t, 65536> mapped{};
  static UTransliterator* trans = nullptr;
  static bool ready = false;
  // The lock is held for the whole conversion, which serialises all calls and protects mapped and
  // trans.
  std::lock_guard lock(mutex);
  if (!ready) {
    // Set before the open, so a failed open is never retried. trans then stays null and every
    // later call returns its input unchanged.
    ready = true;
    UErrorCode err = U_ZERO_ERROR;
    trans = utrans_openU(u"Traditional-Simplified", -1, UTRANS_FORWARD, nullptr, 0, nullptr, &err);
    if (U_FAILURE(err)) trans = nullptr;
  }
  if (!trans) return out;

  const GbkDecoder decoder;
  for (size_t i = 0; i < gbk.size();) {
    GbkChar c = decoder.Decode(gbk, i);
    // Single bytes and undecodable pairs are copied as they are.
    if (c.length == 2 && c.codePoint != 0xFFFD) {
      // The cache index is the two bytes read big-endian: lead << 8 | trail.
      auto code = uint16_t(static_cast<unsigned char>(gbk[i]) << 8 | static_cast<unsigned char>(gbk[i + 1]));
      if (mapped[code] == 0) {
        mapped[code] = code;
        UChar buf[8] = {UChar(c.codePoint)};
        int32_t len = 1;
        int32_t limit = 1;
        UErrorCode err = U_ZERO_ERROR;
        utrans_transUChars(trans, buf, &len, 8, 0, &limit, &err);
        // Only a one-unit result that differs from the input is used. A result of several units
        // keeps the original code.
        if (U_SUCCESS(err) && len == 1 && buf[0] != UChar(c.codePoint)) {
          char enc[2];
          // Only a two-byte encoding replaces the code, so the byte length never changes.
          if (GbkEncode(buf[0], enc, /*bestFit=*/true) == 2)
            mapped[code] = uint16_t(static_cast<unsigned char>(enc[0]) << 8 | static_cast<unsigned char>(enc[1]));
        }
      }
      out[i] = char(mapped[code] >> 8);
      out[i + 1] = char(mapped[code] & 0xFF);
    }
    i += size_t(c.length);
  }
  return out;
}

// Traditional Big5 text comes out as simplified GBK.
Text Big5ToSimplifiedGbk(std::string_view big5) { return TraditionalToSimplified(Big5ToGbk(big5)); }

Text Utf8ToLocalText(std::string_view utf8) {
  utf8 = UpToZero(utf8);
  if (!HasNonAscii(utf8)) return Text(utf8);
  Converter from = Open(kCodePageUtf8);
  if (!from) return {};
  // Marks are composed before encoding, so a decomposed accented letter reaches GBK as its
  // precomposed character where GBK has one.
  return GbkFromUtf16(ComposePairs(ToUnits(from.get(), utf8)), kUnmappable);
}

}  // namespace lz
