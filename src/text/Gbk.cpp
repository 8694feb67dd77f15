#include "text/Gbk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "text/Hex.h"

namespace lz {
namespace {

// The code of a code point ICU's substitution leaves out (kEncode); no GBK
// code, as 0xFF is no trail byte.
constexpr uint16_t kSkipped = 0xFFFF;

struct CodeMapping {
  char32_t codePoint;
  uint16_t code;
};
struct CodeRange {
  char32_t first;
  char32_t last;
};

// kPairs, kSingles, kEncode, kBestFit and kSkippedSupplementary, generated
// from ICU's table at build time (see src/text/tools/gbk_table_gen.cpp).
#include "text/GbkTables.inc"

static_assert(sizeof kPairs / sizeof kPairs[0] == 126 * 191);

char* PutUtf8(char* o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = char(cp);
  } else if (cp < 0x800) {
    *o++ = char(0xC0 | (cp >> 6));
    *o++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = char(0xE0 | (cp >> 12));
    *o++ = char(0x80 | ((cp >> 6) & 0x3F));
    *o++ = char(0x80 | (cp & 0x3F));
  } else {
    *o++ = char(0xF0 | (cp >> 18));
    *o++ = char(0x80 | ((cp >> 12) & 0x3F));
    *o++ = char(0x80 | ((cp >> 6) & 0x3F));
    *o++ = char(0x80 | (cp & 0x3F));
  }
  return o;
}

// Copies the run of ASCII bytes at s[i] to `o` (as bytes, or widened to
// UTF-16 units) sixteen at a time, while sixteen are left: a block with
// other bytes is stored whole (the caller has room for sixteen units past
// `o`) and kept up to its first non-ASCII byte. The rest of the run is the
// caller's.
template <class Unit>
inline void CopyAsciiBlocks(const char* s, size_t n, size_t& i, Unit*& o) {
  static_assert(sizeof(Unit) == 1 || sizeof(Unit) == 2);
#ifdef __SSE2__
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if constexpr (sizeof(Unit) == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    }
    const unsigned high = unsigned(_mm_movemask_epi8(v));
    if (high) {
      const unsigned ascii = unsigned(__builtin_ctz(high));
      o += ascii;
      i += ascii;
      return;
    }
    o += 16;
    i += 16;
  }
#else
  (void)s, (void)n, (void)i, (void)o;
#endif
}

// The character of the UTF-8 sequence at p (p[0] >= 0x80, `left` bytes
// there) and its length in `len`. An ill-formed sequence is U+FFFD with the
// length of its longest well-formed start, at least one byte: ICU's UTF-8
// converter counts the same way, one U+FFFD a maximal ill-formed part.
char32_t NextUtf8(const unsigned char* p, size_t left, size_t& len) {
  const unsigned b = p[0];
  len = 1;
  if (b < 0xC2 || b > 0xF4) return 0xFFFD;  // a trail byte, an overlong lead, or past U+10FFFF
  if (b < 0xE0) {
    if (left < 2 || (p[1] & 0xC0) != 0x80) return 0xFFFD;
    len = 2;
    return (b & 0x1F) << 6 | (p[1] & 0x3F);
  }
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned low = 0x80, high = 0xBF;
  if (b == 0xE0) low = 0xA0;
  if (b == 0xED) high = 0x9F;
  if (b == 0xF0) low = 0x90;
  if (b == 0xF4) high = 0x8F;
  if (left < 2 || p[1] < low || p[1] > high) return 0xFFFD;
  len = 2;
  if (left < 3 || (p[2] & 0xC0) != 0x80) return 0xFFFD;
  len = 3;
  if (b < 0xF0) return (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  if (left < 4 || (p[3] & 0xC0) != 0x80) return 0xFFFD;
  len = 4;
  return (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

// The code ICU gives with fallbacks on where kEncode has none; 0 if none.
uint16_t BestFitCode(char32_t cp) {
  const CodeMapping* end = kBestFit + sizeof kBestFit / sizeof kBestFit[0];
  const CodeMapping* it =
      std::lower_bound(kBestFit, end, cp, [](const CodeMapping& m, char32_t c) { return m.codePoint < c; });
  return it != end && it->codePoint == cp ? it->code : 0;
}

// Whether ICU's substitution leaves the code point out.
bool Skipped(char32_t cp) {
  if (cp < 0x10000) return kEncode[cp] == kSkipped;
  const CodeRange* end = kSkippedSupplementary + sizeof kSkippedSupplementary / sizeof kSkippedSupplementary[0];
  const CodeRange* it =
      std::lower_bound(kSkippedSupplementary, end, cp, [](const CodeRange& r, char32_t c) { return r.last < c; });
  return it != end && it->first <= cp;
}

// Writes the GBK code of cp; false (nothing written) when it has none.
inline bool PutCode(char*& o, char32_t cp) {
  if (cp >= 0x10000) return false;
  const unsigned code = kEncode[cp];
  if (code == 0 || code == kSkipped) return false;
  if (code < 0x100) {
    *o++ = char(code);
  } else {
    o[0] = char(code >> 8);
    o[1] = char(code & 0xFF);
    o += 2;
  }
  return true;
}

// The encoder's output. While the input has `rest` units left, the room
// left is at least perUnit * rest + kSlack: every character GBK holds takes
// no more GBK bytes than that, so only what stands for an unmapped
// character has to ask for room.
class Output {
 public:
  static constexpr size_t kSlack = 32;  // more than any one escape and a sixteen-byte block

  Output(size_t units, size_t perUnit) : m_perUnit(perUnit) {
    m_text.reserve(units * perUnit + kSlack);
    // Before the first touch, so that a large output gets huge pages.
    AdviseHugePages(m_text.data(), m_text.capacity());
    m_text.resize(units * perUnit + kSlack);
    m_at = m_text.data();
  }

  char*& At() { return m_at; }

  // Writes what stands for cp, which GBK has no code for; `rest`: the input
  // units after it.
  void PutUnmapped(char32_t cp, GbkUnmappable unmappable, size_t rest) {
    const size_t used = size_t(m_at - m_text.data());
    if (m_text.size() - used < rest * m_perUnit + 2 * kSlack) {
      m_text.resize(std::max(m_text.size() * 3 / 2, used + rest * m_perUnit + 2 * kSlack));
      m_at = m_text.data() + used;
    }
    switch (unmappable) {
      case GbkUnmappable::BestFit:
        if (const uint16_t code = BestFitCode(cp)) {
          if (code >= 0x100) *m_at++ = char(code >> 8);
          *m_at++ = char(code & 0xFF);
          return;
        }
        [[fallthrough]];
      case GbkUnmappable::Question:
        if (!Skipped(cp)) *m_at++ = '?';
        return;
      case GbkUnmappable::PercentUtf8: {
        char utf8[4];
        const char* end = PutUtf8(utf8, cp);
        for (const char* p = utf8; p < end; ++p) {
          *m_at++ = '%';
          *m_at++ = kHexUpper[static_cast<unsigned char>(*p) >> 4];
          *m_at++ = kHexUpper[static_cast<unsigned char>(*p) & 15];
        }
        return;
      }
      case GbkUnmappable::CharReference:
        m_at += std::snprintf(m_at, kSlack, "&#x%X;", unsigned(cp));
        return;
    }
  }

  std::string Take() {
    m_text.resize(size_t(m_at - m_text.data()));
    return std::move(m_text);
  }

 private:
  std::string m_text;
  char* m_at = nullptr;
  size_t m_perUnit;
};

}  // namespace

std::string GbkFromUtf8(std::string_view utf8, GbkUnmappable unmappable) {
  if (utf8.empty()) return {};
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  // A character takes no more GBK bytes than UTF-8 bytes.
  Output out(n, 1);
  char*& o = out.At();
  size_t i = 0;
  while (i < n) {
    // A run of ASCII, copied as it is.
    CopyAsciiBlocks(utf8.data(), n, i, o);
    while (i < n && s[i] < 0x80) *o++ = char(s[i++]);
    // A run of other characters.
    while (i < n && s[i] >= 0x80) {
      size_t len;
      const char32_t cp = NextUtf8(s + i, n - i, len);
      i += len;
      if (!PutCode(o, cp)) out.PutUnmapped(cp, unmappable, n - i);
    }
  }
  return out.Take();
}

std::string GbkFromUtf16(std::u16string_view utf16, GbkUnmappable unmappable) {
  if (utf16.empty()) return {};
  const char16_t* s = utf16.data();
  const size_t n = utf16.size();
  // A character takes no more than two GBK bytes a unit.
  Output out(n, 2);
  char*& o = out.At();
  size_t i = 0;
  while (i < n) {
#ifdef __SSE2__
    // Eight ASCII units at a time, narrowed to bytes; a block with other
    // units is stored whole (there is room) and kept up to the first.
    const __m128i nonAscii = _mm_set1_epi16(short(0xFF80));
    while (i + 8 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
      const unsigned ascii =
          unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, nonAscii), _mm_setzero_si128())));
      if (ascii != 0xFFFF) {
        const unsigned run = unsigned(__builtin_ctz(~ascii)) / 2;
        o += run;
        i += run;
        break;
      }
      o += 8;
      i += 8;
    }
#endif
    while (i < n && s[i] < 0x80) *o++ = char(s[i++]);
    while (i < n && s[i] >= 0x80) {
      char32_t cp = s[i++];
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        if (cp <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
          cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i++] - 0xDC00);
        else
          cp = 0xFFFD;  // a lone surrogate
      }
      if (!PutCode(o, cp)) out.PutUnmapped(cp, unmappable, n - i);
    }
  }
  return out.Take();
}

int GbkEncode(char32_t codePoint, char out[2], bool bestFit) {
  char* o = out;
  if (codePoint < 0x80) {
    *o++ = char(codePoint);
  } else if (!PutCode(o, codePoint)) {
    const uint16_t code = bestFit ? BestFitCode(codePoint) : 0;
    if (code == 0) return 0;
    if (code >= 0x100) *o++ = char(code >> 8);
    *o++ = char(code & 0xFF);
  }
  return int(o - out);
}

GbkDecoder::GbkDecoder() : m_pairs(kPairs), m_singles(kSingles) {}

namespace {

// The bulk decoder to UTF-8; with kDrop, invalid bytes give nothing.
template <bool kDrop>
size_t DecodeToUtf8(const GbkDecoder& decoder, std::string_view s, LargeBuffer& buffer, std::vector<size_t>* lone) {
  // A double-byte character gives at most 3 UTF-8 bytes (1.5 per byte); only
  // a lone non-ASCII byte gives more, and the buffer grows for those.
  const size_t n = s.size();
  if (!buffer.Reserve(n + n / 2 + 16, 0)) return SIZE_MAX;
  char* o = buffer.Data();
  size_t i = 0;
  while (i < n) {
    // A run of ASCII, copied as it is (there is always room for more than
    // sixteen bytes past `o`).
    CopyAsciiBlocks(s.data(), n, i, o);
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
      GbkChar c = decoder.Decode(s, i);
      i += size_t(c.length);
      if (kDrop && c.codePoint == 0xFFFD) continue;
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
    }
  }
  return size_t(o - buffer.Data());
}

}  // namespace

size_t GbkDecoder::ToUtf8(std::string_view s, LargeBuffer& buffer, std::vector<size_t>* lone) const {
  return DecodeToUtf8<false>(*this, s, buffer, lone);
}

std::string GbkDecoder::ToUtf8(std::string_view s, GbkInvalid invalid) const {
  LargeBuffer buffer;
  size_t n = invalid == GbkInvalid::Drop ? DecodeToUtf8<true>(*this, s, buffer, nullptr)
                                         : DecodeToUtf8<false>(*this, s, buffer, nullptr);
  return n == SIZE_MAX ? std::string() : std::string(buffer.Data(), n);
}

size_t GbkDecoder::ToUtf16(std::string_view s, char16_t* out, GbkInvalid invalid) const {
  const size_t n = s.size();
  const bool drop = invalid == GbkInvalid::Drop;
  char16_t* o = out;
  size_t i = 0;
  while (i < n) {
    // A byte never gives more than one unit, so sixteen units past `o` are
    // inside `out` while sixteen bytes are left.
    CopyAsciiBlocks(s.data(), n, i, o);
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) *o++ = char16_t(static_cast<unsigned char>(s[i++]));
    while (i < n && static_cast<unsigned char>(s[i]) >= 0x80) {
      GbkChar c = Decode(s, i);
      i += size_t(c.length);
      if (!(drop && c.codePoint == 0xFFFD)) *o++ = char16_t(c.codePoint);
    }
  }
  return size_t(o - out);
}

std::string GbkToUtf8(std::string_view gbk, GbkInvalid invalid) { return GbkDecoder().ToUtf8(gbk, invalid); }

std::u16string GbkToUtf16(std::string_view gbk, GbkInvalid invalid) {
  std::u16string out(gbk.size(), u'\0');
  out.resize(GbkDecoder().ToUtf16(gbk, out.data(), invalid));
  return out;
}

}  // namespace lz
