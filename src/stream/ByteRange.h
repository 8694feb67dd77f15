#pragma once

// The Range header of a request for a file of known size, as one decision.

#include <cstdint>
#include <string>

namespace lz::stream {

struct ByteRange {
  enum class Kind {
    kWhole,          // no Range header, one we ignore, or several ranges: 200 with the whole file
    kPartial,        // 206 with Content-Range: bytes first-last/size
    kUnsatisfiable,  // 416 with Content-Range: bytes */size
  };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive; only meaningful when kind == kPartial
  std::uint64_t Length() const { return last - first + 1; }
};

// Single ranges "bytes=a-b", "bytes=a-", "bytes=-n" are honoured (b clamped to
// the end). A syntactically broken header is ignored, as HTTP asks. Several
// ranges are answered with the whole file.
ByteRange ParseByteRange(const std::string& header, std::uint64_t size);

// Whether a request's If-Range lets its Range apply: there is none, or it
// names the representation's strong `etag` exactly, or its `lastModified`
// date exactly. Anything else (a weak tag, another tag or date, a validator
// the server does not send) means the whole representation is sent.
bool IfRangeHolds(const std::string& ifRange, const std::string& etag, const std::string& lastModified);

// The Range header as it is to be answered: empty when If-Range does not hold.
inline std::string EffectiveRange(const std::string& range, const std::string& ifRange, const std::string& etag,
                                  const std::string& lastModified) {
  return IfRangeHolds(ifRange, etag, lastModified) ? range : std::string();
}

}  // namespace lz::stream
