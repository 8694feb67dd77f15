#include "web/GbkDecoder.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace lz {
namespace {

struct Tables {
  std::array<char16_t, 65536> pairs{};
  std::array<char16_t, 256> singles{};
};

char16_t DecodeOne(UConverter* cnv, const char* bytes, int32_t n) {
  UChar out[4];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(cnv);
  int32_t len = ucnv_toUChars(cnv, out, 4, bytes, n, &err);
  if (U_FAILURE(err) || len != 1 || out[0] == 0xFFFD || out[0] == 0x1A) return 0xFFFD;
  return out[0];
}

// Every double-byte code and single byte of code page 936, read once from
// ICU's table.
const Tables& GetTables() {
  static std::unique_ptr<Tables> tables;
  static std::once_flag once;
  std::call_once(once, [] {
    tables = std::make_unique<Tables>();
    tables->pairs.fill(0xFFFD);
    tables->singles.fill(0xFFFD);
    for (int b = 0; b < 0x80; ++b) tables->singles[size_t(b)] = char16_t(b);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-936", &err);
    if (U_FAILURE(err)) return;
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    char one = char(0x80);
    tables->singles[0x80] = DecodeOne(cnv, &one, 1);
    for (int lead = 0x81; lead <= 0xFE; ++lead)
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char two[2] = {char(lead), char(trail)};
        tables->pairs[size_t(lead << 8 | trail)] = DecodeOne(cnv, two, 2);
      }
    ucnv_close(cnv);
  });
  return *tables;
}

char* PutUtf8(char* o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = char(cp);
  } else if (cp < 0x800) {
    *o++ = char(0xC0 | (cp >> 6));
    *o++ = char(0x80 | (cp & 0x3F));
  } else {
    *o++ = char(0xE0 | (cp >> 12));
    *o++ = char(0x80 | ((cp >> 6) & 0x3F));
    *o++ = char(0x80 | (cp & 0x3F));
  }
  return o;
}

}  // namespace

GbkDecoder::GbkDecoder() : m_pairs(GetTables().pairs.data()), m_singles(GetTables().singles.data()) {}

std::string GbkDecoder::ToUtf8(std::string_view s) const {
  // A double-byte character gives at most 3 UTF-8 bytes (1.5 per byte); only
  // a lone non-ASCII byte gives more, and the buffer grows for those.
  std::string out;
  out.resize(s.size() + s.size() / 2 + 16);
  char* o = out.data();
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Copy ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      std::memcpy(o, &w, 8);
      o += 8;
      i += 8;
    }
    if (i >= n) break;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      *o++ = char(b);
      ++i;
      continue;
    }
    GbkChar c = Decode(s, i);
    if (c.length == 1) {
      size_t used = size_t(o - out.data());
      size_t need = used + 3 + (n - i) + (n - i) / 2 + 16;
      if (need > out.size()) {
        out.resize(need + out.size() / 2);
        o = out.data() + used;
      }
    }
    o = PutUtf8(o, c.codePoint);
    i += size_t(c.length);
  }
  out.resize(size_t(o - out.data()));
  return out;
}

std::string GbkToUtf8(std::string_view s) { return GbkDecoder().ToUtf8(s); }

}  // namespace lz
