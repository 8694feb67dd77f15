// Arbitrary bytes through the checks made before and while libavformat reads
// an MP4 (the head sniffing, the moov check, the fragment check fed in
// pieces of every size): they must answer, never crash or read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/Mp4Check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lz::media::detail;
  if (size < 2) return 0;
  // The first byte: how the reads are cut (1 to 256 bytes), and whether the size is known.
  const std::size_t chunk = std::size_t(data[0]) + 1;
  const bool sizeKnown = data[1] & 1;
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::uint64_t fileSize = sizeKnown ? bytes.size() : 0;

  (void)SniffRefusal(std::string_view(bytes).substr(0, 4096));
  const std::string head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 64));
  if (LooksLikeMp4(head)) {
    const auto read = [&](std::uint64_t offset, std::size_t n, std::string* out, std::string*) {
      out->assign(offset < bytes.size() ? bytes.substr(offset, n) : std::string());
      return true;
    };
    std::uint64_t moovOffset = 0;
    std::string moov, error;
    (void)CheckMp4(head, fileSize, read, &moovOffset, &moov, &error);
  }
  FragmentGuard guard(fileSize);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::size_t n = std::min(chunk, bytes.size() - at);
    if (!guard.Feed(at, bytes.data() + at, n).empty()) break;
  }
  return 0;
}
