#pragma once
// One byte range of a Range header, resolved against the size being served.
#include <cstdint>
#include <string>
#include <string_view>

namespace lzsite {

struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable };
  Kind kind = kWhole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t Length() const { return last - first + 1; }
};

// "bytes=a-b", "bytes=a-" and "bytes=-n" against `size`. An absent, malformed
// or multi-range header means the whole body (a server may ignore Range);
// a range that starts at or past the end, or an empty suffix, is
// unsatisfiable.
ByteRange ResolveRange(std::string_view header, std::uint64_t size);

// "bytes a-b/size"
std::string ContentRange(const ByteRange& r, std::uint64_t size);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") for seconds since 1970.
std::string HttpDate(std::int64_t unixSeconds);

}  // namespace lzsite
