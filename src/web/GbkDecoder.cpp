#include "web/GbkDecoder.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lz {
namespace {

// Code points of code page 936's double-byte codes (generated from ICU's
// table at build time, see src/web/tools/gbk_table_gen.cpp), so that decoding
// needs no converter.
constexpr char16_t kPairs[] = {
#include "web/GbkTable.inc"
};
static_assert(sizeof kPairs / sizeof kPairs[0] == 126 * 191);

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

GbkDecoder::GbkDecoder() : m_pairs(kPairs) {}

size_t GbkDecoder::ToUtf8(std::string_view s, LargeBuffer& buffer, std::vector<size_t>* lone) const {
  // A double-byte character gives at most 3 UTF-8 bytes (1.5 per byte); only
  // a lone non-ASCII byte gives more, and the buffer grows for those.
  const size_t n = s.size();
  if (!buffer.Reserve(n + n / 2 + 16, 0)) return SIZE_MAX;
  char* o = buffer.Data();
  size_t i = 0;
  while (i < n) {
    // A run of ASCII, copied as it is.
#ifdef __SSE2__
    // Sixteen bytes at a time; a block with other bytes is stored whole
    // (there is always room for more than sixteen bytes past `o`) and kept
    // up to its first non-ASCII byte.
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      const unsigned high = unsigned(_mm_movemask_epi8(v));
      if (high) {
        const unsigned ascii = unsigned(__builtin_ctz(high));
        o += ascii;
        i += ascii;
        break;
      }
      o += 16;
      i += 16;
    }
#endif
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      std::memcpy(o, &w, 8);
      o += 8;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) *o++ = s[i++];
    // A run of other characters (a double-byte character may end in an
    // ASCII byte, which it takes along).
    while (i < n && static_cast<unsigned char>(s[i]) >= 0x80) {
      GbkChar c = Decode(s, i);
      if (c.length == 1) {
        size_t used = size_t(o - buffer.Data());
        if (lone) lone->push_back(used);
        size_t need = used + 3 + (n - i) + (n - i) / 2 + 16;
        if (need > buffer.Capacity()) {
          if (!buffer.Reserve(need + buffer.Capacity() / 2, used)) return SIZE_MAX;
          o = buffer.Data() + used;
        }
      }
      o = PutUtf8(o, c.codePoint);
      i += size_t(c.length);
    }
  }
  return size_t(o - buffer.Data());
}

std::string GbkDecoder::ToUtf8(std::string_view s) const {
  LargeBuffer buffer;
  size_t n = ToUtf8(s, buffer);
  return n == SIZE_MAX ? std::string() : std::string(buffer.Data(), n);
}

std::string GbkToUtf8(std::string_view s) { return GbkDecoder().ToUtf8(s); }

}  // namespace lz
