#pragma once
// Hexadecimal digits: one table of each case and one reader, for every
// encoder and decoder of the box, the site and the streaming engine.
#include <string>
#include <string_view>

namespace lz {

inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for a non-empty text of hexadecimal digits only.
constexpr bool IsHexText(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (HexDigitValue(c) < 0) return false;
  return true;
}

// True for a non-empty text of base32 digits only (A-Z, 2-7, either case).
constexpr bool IsBase32Text(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '2' && c <= '7')) return false;
  }
  return true;
}

// Appends the two digits of `byte`.
inline void AppendHexByte(std::string& out, unsigned char byte, bool upper = true) {
  const char* digits = upper ? kHexUpper : kHexLower;
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

// The hexadecimal form of `bytes`, two digits a byte.
inline std::string HexText(std::string_view bytes, bool upper = false) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendHexByte(out, static_cast<unsigned char>(c), upper);
  return out;
}

}  // namespace lz
