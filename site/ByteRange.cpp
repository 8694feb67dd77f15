#include "ByteRange.h"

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

}  // namespace lzsite
