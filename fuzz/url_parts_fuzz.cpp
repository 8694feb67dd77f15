// The page access's and the downloader's address splitting over arbitrary text.
#include <cstddef>
#include <cstdint>

#include "update/DownloadAddress.h"
#include "web/UrlParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lz::Text address(reinterpret_cast<const char*>(data), size);
  lz::UrlHost(address);
  lz::UrlPort(address);
  lz::DownloadHost(address, true);
  lz::DownloadPort(address);
  // Paths always start with "/".
  if (lz::UrlPath(address).front() != '/' || lz::DownloadPath(address).front() != '/') __builtin_trap();
  return 0;
}
