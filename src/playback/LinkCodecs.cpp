#include "playback/LinkCodecs.h"

#include <string>

#include "text/Hex.h"
#include "web/TextEncodings.h"

namespace lz {

Text EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Text out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    auto b2 = static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[b0 >> 2]);
    out.push_back(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    out.push_back(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]);
    out.push_back(kAlphabet[b2 & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = rest == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    out.push_back(kAlphabet[b0 >> 2]);
    out.push_back(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    out.push_back(rest == 2 ? kAlphabet[(b1 & 15) << 2] : '=');
    out.push_back('=');
  }
  return out;
}

Text DecodeEd2kTitle(const Text& link) {
  // Every piece between "%" signs contributes the low byte of the hex run it
  // starts with; the piece before the first "%" counts too, so an ed2k link
  // always starts the bytes with 0xD2 (from "ed2"). Titles already stored in
  // history files were made this way.
  std::string bytes;
  size_t from = 0;
  for (;;) {
    size_t end = link.find('%', from);
    std::string_view piece(link.data() + from, (end == Text::npos ? link.size() : end) - from);
    size_t run = 0;
    while (run < piece.size() && HexDigitValue(piece[run]) >= 0) ++run;
    if (run == 1) {
      bytes.push_back(char(HexDigitValue(piece[0])));
    } else if (run >= 2) {
      bytes.push_back(char(HexDigitValue(piece[run - 2]) * 16 + HexDigitValue(piece[run - 1])));
    }
    // A piece without a leading hex digit adds nothing.
    if (end == Text::npos) break;
    from = end + 1;
  }
  return Utf8ToLocalText(bytes);
}

}  // namespace lz
