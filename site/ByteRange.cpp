#include "ByteRange.h"

#include <cstdio>
#include <ctime>

#include "stream/ByteRange.h"

namespace lzsite {

// The header is read by the streaming engine's parser, so that the site and
// the engine answer the same Range the same way; a whole-body answer here
// spans the full size.
ByteRange ResolveRange(std::string_view header, std::uint64_t size) {
  const lz::stream::ByteRange r = lz::stream::ParseByteRange(std::string(header), size);
  switch (r.kind) {
    case lz::stream::ByteRange::Kind::kPartial:
      return {ByteRange::kPart, r.first, r.last};
    case lz::stream::ByteRange::Kind::kUnsatisfiable:
      return {ByteRange::kUnsatisfiable};
    case lz::stream::ByteRange::Kind::kWhole:
      break;
  }
  return {ByteRange::kWhole, 0, size ? size - 1 : 0};
}

std::string ContentRange(const ByteRange& r, std::uint64_t size) {
  if (r.kind == ByteRange::kUnsatisfiable) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}

std::string HttpDate(std::int64_t unixSeconds) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::time_t(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace lzsite
