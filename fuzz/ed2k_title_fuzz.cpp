// DecodeEd2kTitle and EncodeBase64 over arbitrary links.
#include <cstddef>
#include <cstdint>

#include "playback/LinkCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lz::Text link(reinterpret_cast<const char*>(data), size);
  lz::Text title = lz::DecodeEd2kTitle(link);
  // A title never holds a zero byte (it ends at the first one).
  if (title.find('\0') != lz::Text::npos) __builtin_trap();
  lz::Text b64 = lz::EncodeBase64(link);
  if (b64.size() != (size + 2) / 3 * 4) __builtin_trap();
  return 0;
}
