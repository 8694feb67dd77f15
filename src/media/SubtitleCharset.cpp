/*
 * Guesses the encoding of subtitle bytes and converts them to UTF-8 with ICU.
 * DetectSubtitleCharset tries the certain signs first: a byte order mark, then strict UTF-8, then
 * a UTF-16 pattern of NUL bytes. Only after those does it ask ICU's detector, and it falls back to
 * GB18030. DecodeSubtitleText takes that answer, strips the matching mark and converts with
 * ucnv_convert, except that valid UTF-8 is copied as it is.
 */
#include "media/SubtitleCharset.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <cstring>
#include <memory>
#include <vector>

namespace lz::media {

namespace {

// Below these the detector's guess between GB18030 and Big5 is noise.
constexpr std::size_t kMinNonAscii = 50;
constexpr int kMinConfidence = 50;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// UTF-16 text without a mark: mostly ASCII, so one byte of each pair is NUL.
std::string Utf16ByNuls(std::string_view b) {
  // NULs are counted at even and odd offsets separately. For example, "A\0B\0" gives odd 2, even 0
  // and pairs 2; since 2*4 >= 2 and 0*20 < 2, the answer is UTF-16LE. One side needs NULs in at
  // least a quarter of the pairs, and the other side needs twenty times fewer.
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i] == '\0') ++(i % 2 ? odd : even);
  const std::size_t pairs = b.size() / 2;
  if (pairs == 0) return {};
  if (odd * 4 >= pairs && even * 20 < odd) return "UTF-16LE";
  if (even * 4 >= pairs && odd * 20 < even) return "UTF-16BE";
  return {};
}

std::string Detect(std::string_view b) {
  std::size_t nonAscii = 0;
  // Counts non-ASCII bytes for the kMinNonAscii test, which applies only to the CJK answers.
  for (unsigned char c : b) nonAscii += c >= 0x80;
  UErrorCode err = U_ZERO_ERROR;
  // The deleter closes the detector on every return below.
  std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> det(ucsdet_open(&err), ucsdet_close);
  if (U_FAILURE(err)) return {};
  ucsdet_setText(det.get(), b.data(), static_cast<int32_t>(b.size()), &err);
  int32_t n = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(det.get(), &n, &err);
  if (U_FAILURE(err)) return {};
  // Only the first UTF-16 or CJK match decides. If its confidence is too low, there is no answer,
  // and lower matches are not tried. Matches for other charsets are passed over.
  for (int32_t i = 0; i < n; ++i) {  // best first
    const char* name = ucsdet_getName(matches[i], &err);
    const int confidence = ucsdet_getConfidence(matches[i], &err);
    if (U_FAILURE(err) || !name) return {};
    const bool utf16 = std::strcmp(name, "UTF-16LE") == 0 || std::strcmp(name, "UTF-16BE") == 0;
    const bool cjk = std::strcmp(name, "GB18030") == 0 || std::strcmp(name, "Big5") == 0;
    if (!utf16 && !cjk) continue;
    if (confidence < kMinConfidence) return {};
    if (cjk && nonAscii < kMinNonAscii) return {};
    return name;
  }
  return {};
}

}  // namespace

// Each multi-byte sequence is decoded to its code point so that overlong forms and surrogates can
// be caught. Lead bytes 80–C1 and F5–FF fail at once. For example, E0 80 80 decodes to 0, which is
// below 0x800, so it is refused.
bool IsStrictUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the input fails the whole check.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Three-byte forms below 0x800 are overlong, and D800–DFFF are surrogates. Four-byte forms
    // below 0x10000 are overlong, and F4 90 and above pass U+10FFFF.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::string DetectSubtitleCharset(std::string_view b) {
  if (StartsWith(b, "\xEF\xBB\xBF")) return "UTF-8";
  if (StartsWith(b, "\xFF\xFE")) return "UTF-16LE";
  if (StartsWith(b, "\xFE\xFF")) return "UTF-16BE";
  // A NUL rules UTF-8 out even though it is valid UTF-8. This lets ASCII-heavy UTF-16 reach the
  // NUL test.
  if (b.find('\0') == std::string_view::npos && IsStrictUtf8(b)) return "UTF-8";
  std::string nul = Utf16ByNuls(b);
  if (!nul.empty()) return nul;
  std::string detected = Detect(b);
  return detected.empty() ? "GB18030" : detected;
}

DecodedText DecodeSubtitleText(std::string_view b) {
  DecodedText out;
  out.charset = DetectSubtitleCharset(b);
  // UTF-8 chosen by its mark may still hold bad bytes. When it does, it falls through to the ICU
  // conversion, which turns them into U+FFFD.
  if (out.charset == "UTF-8") {
    if (StartsWith(b, "\xEF\xBB\xBF")) b.remove_prefix(3);
    if (IsStrictUtf8(b)) {
      out.utf8.assign(b);
      return out;
    }
  } else if (out.charset == "UTF-16LE" && StartsWith(b, "\xFF\xFE")) {
    b.remove_prefix(2);
  } else if (out.charset == "UTF-16BE" && StartsWith(b, "\xFE\xFF")) {
    b.remove_prefix(2);
  }
  UErrorCode err = U_ZERO_ERROR;
  // Worst case: every input byte becomes a 3-byte U+FFFD or a 3-byte CJK character.
  std::vector<char> buf(b.size() * 3 + 4);
  const int32_t n = ucnv_convert("UTF-8", out.charset.c_str(), buf.data(), static_cast<int32_t>(buf.size()), b.data(),
                                 static_cast<int32_t>(b.size()), &err);
  // On failure the charset is still reported, but utf8 stays empty.
  if (U_FAILURE(err)) return out;
  out.utf8.assign(buf.data(), static_cast<std::size_t>(n));
  if (StartsWith(out.utf8, "\xEF\xBB\xBF")) out.utf8.erase(0, 3);
  return out;
}

}  // namespace lz::media
