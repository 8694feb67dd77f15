#include "web/HtmlEntities.h"

#include <QString>

namespace lz {

namespace {

// Longest reference taken: "&#x10FFFF;" and the names below fit.
constexpr size_t kLongestReference = 10;

// The code point of the reference `body` (between "&" and ";"), or -1.
long ReferencedCodePoint(std::string_view body) {
  struct Named {
    std::string_view name;
    long codePoint;
  };
  static constexpr Named kNames[] = {{"amp", '&'}, {"lt", '<'},   {"gt", '>'},
                                     {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return -1;
    long value = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return -1;
      value = value * (hex ? 16 : 10) + d;
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    return value;
  }
  for (const Named& n : kNames)
    if (body == n.name) return n.codePoint;
  return -1;
}

}  // namespace

Text DecodeHtmlEntities(std::string_view page) {
  Text out;
  out.reserve(page.size());
  size_t i = 0;
  // "&", "#" and ";" are below 0x40 and so never the second byte of a GBK
  // character: the bytes can be scanned one by one.
  while (i < page.size()) {
    const size_t amp = page.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(page.substr(i, amp - i));
    const size_t semicolon = page.substr(0, std::min(page.size(), amp + 2 + kLongestReference)).find(';', amp + 1);
    const long cp = semicolon == std::string_view::npos ? -1 : ReferencedCodePoint(page.substr(amp + 1, semicolon - amp - 1));
    if (cp < 0) {
      out += '&';
      i = amp + 1;
      continue;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else {
      const char32_t c = char32_t(cp);
      out += FromQStringKeepingLinks(QString::fromUcs4(&c, 1));
    }
    i = semicolon + 1;
  }
  if (i < page.size()) out.append(page.substr(i));
  return out;
}

}  // namespace lz
