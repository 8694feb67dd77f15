#include "GbkCodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace lzsite {
namespace {

// "&#xHHHH;" for the UTF-8 sequence at `src` (U+FFFD for a byte that starts
// none), moving past it.
std::string CharacterReference(char*& src, size_t& left) {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  unsigned char c = p[0];
  int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  unsigned cp = n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
  bool ok = n > 0 && size_t(n) < left;
  for (int k = 1; ok && k <= n; ++k) {
    ok = (p[k] & 0xC0) == 0x80;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
    cp = 0xFFFD;
    n = 0;
  }
  src += n + 1;
  left -= size_t(n) + 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#x%X;", cp);
  return buf;
}

std::string Convert(std::string_view in, const char* to, const char* from, bool markUnknown) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // EILSEQ / EINVAL: a character GBK lacks (or a byte that is no
      // UTF-8) is written as an HTML character reference, which the page
      // reads back as the same character.
      if (markUnknown) {
        std::string ref = CharacterReference(src, srcLeft);
        if (used + ref.size() > out.size()) out.resize((used + ref.size()) * 2);
        out.replace(used, ref.size(), ref);
        used += ref.size();
      } else {
        ++src;
        --srcLeft;
      }
    }
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) { return Convert(utf8, "GBK", "UTF-8", true); }
std::string GbkToUtf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "GBK", false); }

}  // namespace lzsite
