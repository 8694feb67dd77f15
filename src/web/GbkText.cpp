#include "web/GbkText.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <memory>

#include "text/Percent.h"

namespace lz {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

int FindImpl(std::string_view s, std::string_view what, int start, bool noCase) {
  if (what.empty()) return -1;
  size_t from = start < 1 ? 0 : size_t(start - 1);
  if (from >= s.size() || what.size() > s.size() - from) return -1;
  if (!noCase) {
    size_t p = s.find(what, from);
    return p == std::string_view::npos ? -1 : int(p + 1);
  }
  auto it = std::search(s.begin() + from, s.end(), what.begin(), what.end(),
                        [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
  return it == s.end() ? -1 : int(it - s.begin() + 1);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// One converter per thread: opening a converter costs more than converting
// a short caption, and converters are not thread-safe.
UConverter* Gbk() {
  thread_local Converter c = [] {
    UErrorCode err = U_ZERO_ERROR;
    Converter opened(ucnv_open("windows-936", &err));
    return U_FAILURE(err) ? nullptr : std::move(opened);
  }();
  if (c) ucnv_reset(c.get());
  return c.get();
}

// Writes a character GBK cannot hold as percent-encoded UTF-8. A lone
// surrogate (not a character at all) becomes U+FFFD.
void PercentEncodeUnmapped(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32 codePoint,
                           UConverterCallbackReason reason, UErrorCode* err) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  if (codePoint < 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
  unsigned char utf8[4];
  int n = 0;
  if (codePoint < 0x80) {
    utf8[n++] = static_cast<unsigned char>(codePoint);
  } else if (codePoint < 0x800) {
    utf8[n++] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
    utf8[n++] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    utf8[n++] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
    utf8[n++] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    utf8[n++] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
  } else {
    utf8[n++] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
    utf8[n++] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    utf8[n++] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    utf8[n++] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
  }
  const std::string escaped = PercentEscape(std::string_view(reinterpret_cast<const char*>(utf8), size_t(n)),
                                            [](unsigned char) { return true; });
  *err = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, escaped.data(), int32_t(escaped.size()), 0, err);
}

// The GBK converter of FromQStringKeepingLinks, one per thread like Gbk().
UConverter* GbkKeepingLinks() {
  thread_local Converter c = [] {
    UErrorCode err = U_ZERO_ERROR;
    Converter opened(ucnv_open("windows-936", &err));
    if (U_FAILURE(err)) return Converter();
    ucnv_setFromUCallBack(opened.get(), &PercentEncodeUnmapped, nullptr, nullptr, nullptr, &err);
    return U_FAILURE(err) ? Converter() : std::move(opened);
  }();
  if (c) ucnv_reset(c.get());
  return c.get();
}

// `perUnit`: the most bytes one UTF-16 unit can become.
Text Convert(UConverter* c, const QString& s, size_t perUnit) {
  Text buf(size_t(s.size()) * perUnit + 4, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c, buf.data(), int32_t(buf.size()), reinterpret_cast<const UChar*>(s.utf16()),
                              int32_t(s.size()), &err);
  if (U_FAILURE(err)) return {};
  buf.resize(size_t(n));
  return buf;
}

}  // namespace

int Find(std::string_view s, std::string_view what, int start) { return FindImpl(s, what, start, false); }
int FindNoCase(std::string_view s, std::string_view what, int start) { return FindImpl(s, what, start, true); }

int FindLast(std::string_view s, std::string_view what) {
  if (what.empty()) return -1;
  size_t p = s.rfind(what);
  return p == std::string_view::npos ? -1 : int(p + 1);
}

Text Left(std::string_view s, int n) {
  if (n <= 0) return {};
  return Text(s.substr(0, size_t(n)));
}

Text Right(std::string_view s, int n) {
  if (n <= 0) return {};
  if (size_t(n) >= s.size()) return Text(s);
  return Text(s.substr(s.size() - size_t(n)));
}

Text Mid(std::string_view s, int start, int n) {
  size_t from = start < 1 ? 0 : size_t(start - 1);
  if (from >= s.size()) return {};
  return Text(n < 0 ? s.substr(from) : s.substr(from, size_t(n)));
}

std::vector<Text> Split(std::string_view s, std::string_view sep) {
  std::vector<Text> out;
  if (s.empty()) return out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t from = 0;
  for (;;) {
    size_t p = s.find(sep, from);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(from));
      return out;
    }
    out.emplace_back(s.substr(from, p - from));
    from = p + sep.size();
  }
}

Text ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return Text(s);
  Text out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t p = s.find(from, pos);
    if (p == std::string_view::npos) break;
    out.append(s.substr(pos, p - pos));
    out.append(to);
    pos = p + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

Text ToUpperAscii(std::string_view s) {
  Text out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

Text ToLowerAscii(std::string_view s) {
  Text out(s);
  for (char& c : out) c = FoldAscii(c);
  return out;
}

QString ToQString(std::string_view gbk) {
  if (gbk.empty()) return {};
  UConverter* c = Gbk();
  if (!c) return QString::fromLatin1(gbk.data(), qsizetype(gbk.size()));
  std::u16string buf(gbk.size() * 2 + 2, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(buf.data()), int32_t(buf.size()), gbk.data(),
                            int32_t(gbk.size()), &err);
  if (U_FAILURE(err)) return {};
  return QString(reinterpret_cast<const QChar*>(buf.data()), n);
}

Text FromQString(const QString& s) {
  if (s.isEmpty()) return {};
  UConverter* c = Gbk();
  if (!c) return s.toLatin1().toStdString();
  return Convert(c, s, 4);
}

Text FromQStringKeepingLinks(const QString& s) {
  if (s.isEmpty()) return {};
  UConverter* c = GbkKeepingLinks();
  if (!c) return s.toLatin1().toStdString();
  // A lone surrogate, one unit, becomes "%EF%BF%BD".
  return Convert(c, s, 9);
}

}  // namespace lz
