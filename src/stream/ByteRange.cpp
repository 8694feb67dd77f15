/*
 * Turns an HTTP Range header into one decision for a file of known size, and checks whether
 * If-Range lets it apply. Anything unparsable falls back to the whole file rather than an error.
 */
#include "stream/ByteRange.h"

#include <cctype>
#include <limits>
#include <optional>
#include <string_view>

namespace lz::stream {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only; values beyond 64 bits saturate (they are past any file end anyway).
std::optional<std::uint64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = std::uint64_t(c - '0');
    // Saturating instead of wrapping keeps a huge value huge, so it still lands past the file end.
    v = (v > (kMax - d) / 10) ? kMax : v * 10 + d;
  }
  return v;
}

}  // namespace

ByteRange ParseByteRange(const std::string& header, std::uint64_t size) {
  ByteRange whole;
  std::string_view h = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (h.size() < kUnit.size()) return whole;
  // The unit is compared case-insensitively, so "Bytes=" also matches.
  for (std::size_t i = 0; i < kUnit.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(h[i])) != kUnit[i]) return whole;
  h = Trim(h.substr(kUnit.size()));
  if (h.find(',') != std::string_view::npos) return whole;  // several ranges: the whole file
  const std::size_t dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view a = Trim(h.substr(0, dash));
  const std::string_view b = Trim(h.substr(dash + 1));

  ByteRange r;
  r.kind = ByteRange::Kind::kPartial;
  if (a.empty()) {  // suffix: the last n bytes
    const auto n = Number(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {ByteRange::Kind::kUnsatisfiable};
    // For a file of size 1000, bytes=-300 gives 700-999, and bytes=-5000 gives 0-999: the whole
    // file, answered as a partial range.
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
    return r;
  }
  const auto first = Number(a);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = Number(b);
    if (!last || *last < *first) return whole;
  }
  // A start at or past the end is unsatisfiable, while an end past it is clamped: bytes=500-2000
  // on 1000 bytes gives 500-999.
  if (*first >= size) return {ByteRange::Kind::kUnsatisfiable};
  r.first = *first;
  r.last = (!last || *last >= size) ? size - 1 : *last;
  return r;
}

bool IfRangeHolds(const std::string& ifRange, const std::string& etag, const std::string& lastModified) {
  const std::string_view v = Trim(ifRange);
  if (v.empty()) return true;
  // A quoted value is an entity tag and must equal a strong etag byte for byte; any other value is
  // taken as a date.
  if (v.front() == '"') return !etag.empty() && etag.front() == '"' && v == etag;
  if (v.size() >= 2 && v[0] == 'W' && v[1] == '/') return false;  // a weak tag never matches here
  return !lastModified.empty() && v == Trim(lastModified);
}

}  // namespace lz::stream
