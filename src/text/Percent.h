#pragma once
// Percent-encoding ("%XX") of bytes in addresses, queries and links.
#include <string>
#include <string_view>

namespace lz {

// Every "%" followed by two hexadecimal digits becomes that byte; any other
// "%" stays as it is. Nothing else changes ("+" stays "+").
std::string PercentDecode(std::string_view text);

// Bytes kept as they are: ASCII letters, digits and the bytes of `keep`;
// every other byte is written "%XX" with upper-case digits.
std::string PercentEncode(std::string_view bytes, std::string_view keep = "-._~");

}  // namespace lz
