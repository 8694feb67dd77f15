#include "ByteRange.h"

#include <charconv>

namespace lzsite {
namespace {

bool Number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

ByteRange ResolveRange(std::string_view header, std::uint64_t size) {
  ByteRange whole{ByteRange::kWhole, 0, size ? size - 1 : 0};
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return whole;
  std::string_view spec = header.substr(kUnit.size());
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return whole;
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    if (!Number(b, last)) return whole;
    if (last == 0 || size == 0) return {ByteRange::kUnsatisfiable};
    return {ByteRange::kPart, last >= size ? 0 : size - last, size - 1};
  }
  if (!Number(a, first)) return whole;
  if (b.empty()) {
    last = size ? size - 1 : 0;
  } else if (!Number(b, last) || last < first) {
    return whole;
  }
  if (first >= size) return {ByteRange::kUnsatisfiable};
  return {ByteRange::kPart, first, last >= size ? size - 1 : last};
}

std::string ContentRange(const ByteRange& r, std::uint64_t size) {
  if (r.kind == ByteRange::kUnsatisfiable) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}

}  // namespace lzsite
