// The site's connection layer over arbitrary bytes: where a request's head
// and body end, fed whole and in pieces (as they arrive from a socket); the
// two must agree, and a complete request never ends past its bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "SiteServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  lzsite::ServerLimits limits;
  limits.maxBody = 4096;
  limits.maxStreamBody = 16384;
  limits.maxHeadBytes = 2048;
  lzsite::RequestFrame whole;
  lzsite::ScanRequest(in, limits, whole);
  lzsite::RequestFrame pieces;
  const size_t step = size % 7 + 1;
  for (size_t n = 0; n < size && pieces.state == lzsite::RequestFrame::kNeedMore;) {
    n = std::min(size, n + step);
    lzsite::ScanRequest(in.substr(0, n), limits, pieces);
  }
  if (whole.state != pieces.state) __builtin_trap();
  if (whole.state == lzsite::RequestFrame::kComplete) {
    if (whole.requestEnd > size || whole.requestEnd < whole.headEnd) __builtin_trap();
    if (pieces.requestEnd != whole.requestEnd) __builtin_trap();
  }
  return 0;
}
