#pragma once
// Percent-encoding ("%XX") of bytes in addresses, queries and links.
#include <string>
#include <string_view>

#include "text/Hex.h"

namespace lz {

// Every "%" followed by two hexadecimal digits becomes that byte; any other
// "%" stays as it is. Nothing else changes ("+" stays "+").
std::string PercentDecode(std::string_view text);

// Every byte for which escape(byte) is true is written "%XX" (upper-case
// digits); the others stay as they are.
template <class Escape>
std::string PercentEscape(std::string_view bytes, Escape escape) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (escape(static_cast<unsigned char>(c))) {
      out += '%';
      AppendHexByte(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Bytes kept as they are: ASCII letters, digits and the bytes of `keep`;
// every other byte is written "%XX" with upper-case digits.
std::string PercentEncode(std::string_view bytes, std::string_view keep = "-._~");

}  // namespace lz
