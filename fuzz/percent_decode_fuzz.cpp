// PercentDecodeUtf8, TextBetween and the encoding conversions over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "update/UpdateText.h"
#include "web/TextEncodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  lz::Text decoded = lz::PercentDecodeUtf8(in);
  if (decoded.find('\0') != lz::Text::npos) __builtin_trap();
  lz::TextBetween(in, "%", "<");
  lz::Utf8ToGbk(in);
  lz::Utf8ToLocalText(in);
  lz::Big5ToSimplifiedGbk(in);
  // The simplified mapping keeps the byte length up to the first zero byte.
  size_t upToZero = strnlen(in.data(), in.size());
  if (lz::TraditionalToSimplified(in).size() != upToZero) __builtin_trap();
  lz::Utf16ToMultiByte(lz::MultiByteToUtf16(in, lz::kCodePageGbk), lz::kCodePageUtf8);
  return 0;
}
