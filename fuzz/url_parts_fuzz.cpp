// The address splitting of the page access and the downloader over arbitrary text.
#include <cstddef>
#include <cstdint>

#include "web/UrlParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lz::Text address(reinterpret_cast<const char*>(data), size);
  lz::UrlHost(address);
  lz::UrlPort(address);
  // Paths always start with "/".
  if (lz::UrlPath(address).front() != '/') __builtin_trap();
  return 0;
}
