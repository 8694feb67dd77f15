#include "GbkCodec.h"

#include <iconv.h>

#include <cerrno>

namespace lzsite {
namespace {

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
      // EILSEQ / EINVAL: skip one input byte (a UTF-8 character that GBK
      // lacks is skipped whole by its continuation bytes being invalid too).
      if (markUnknown) {
        if (used == out.size()) out.resize(out.size() * 2);
        out[used++] = '?';
        // Skip the rest of this UTF-8 sequence.
        ++src;
        --srcLeft;
        while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) ++src, --srcLeft;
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
