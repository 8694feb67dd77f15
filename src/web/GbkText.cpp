/*
 * Byte-level helpers on GBK text and conversions between GBK and QString. Searches and slices work
 * on raw bytes and translate between 1-based positions and 0-based string_view offsets on entry
 * and exit. The conversions hand the UTF-16 side to the GBK decoder and encoder and differ only in
 * how characters GBK cannot hold are written.
 */
#include "web/GbkText.h"

#include <QStringDecoder>
#include <algorithm>
#include <cctype>

#include "text/Gbk.h"

namespace lz {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

int FindImpl(std::string_view s, std::string_view what, int start, bool noCase) {
  if (what.empty()) return -1;
  // Start 3 becomes offset 2; the size check also rejects a start past the end or a needle longer
  // than what remains.
  size_t from = start < 1 ? 0 : size_t(start - 1);
  if (from >= s.size() || what.size() > s.size() - from) return -1;
  if (!noCase) {
    size_t p = s.find(what, from);
    return p == std::string_view::npos ? -1 : int(p + 1);
  }
  // Only A-Z are folded, so bytes at or above 0x80 must match exactly.
  auto it = std::search(s.begin() + from, s.end(), what.begin(), what.end(),
                        [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
  return it == s.end() ? -1 : int(it - s.begin() + 1);
}

// Views the QString's UTF-16 units without copying; valid only while `s` lives unchanged.
std::u16string_view Units(const QString& s) { return {reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())}; }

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
  // substr clamps n to the bytes left, so Mid("abc", 2, 10) gives "bc".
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
  // For "a,,b" split at "," this yields "a", "", "b"; a trailing separator adds an empty last
  // member.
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
    // Searching resumes after each replacement, so matches never overlap and inserted text is not
    // rescanned: "aaa" with "aa" replaced by "b" gives "ba".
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
  // A byte never gives more than one UTF-16 unit.
  QString out(qsizetype(gbk.size()), Qt::Uninitialized);
  // Shrinks the string to the number of units the decoder wrote.
  out.resize(qsizetype(GbkDecoder().ToUtf16(gbk, reinterpret_cast<char16_t*>(out.data()))));
  return out;
}

Text FromQString(const QString& s) { return GbkFromUtf16(Units(s), GbkUnmappable::Question); }

Text FromQStringKeepingLinks(const QString& s) { return GbkFromUtf16(Units(s), GbkUnmappable::PercentUtf8); }

QString ToQStringShowingCharacters(std::string_view gbk) {
  const QString text = ToQString(gbk);
  auto hex = [](QChar c) { return c.unicode() < 0x80 && std::isxdigit(int(c.unicode())); };
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    qsizetype j = i;
    while (j + 2 < text.size() && text[j] == QLatin1Char('%') && hex(text[j + 1]) && hex(text[j + 2])) j += 3;
    if (j == i) {
      out += text[i++];
      continue;
    }
    // A run that spells UTF-8 characters (not ASCII: "%2F" stays as the
    // link had it) is shown as those characters.
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.mid(i, j - i).toLatin1());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder(bytes);
    // A decoding error, or any ASCII or control character in the result, keeps the whole run as
    // escapes; "%41" stays because it decodes to ASCII.
    bool readable = !decoder.hasError();
    for (QChar c : decoded)
      if (c.unicode() < 0x80 || c.category() == QChar::Other_Control) readable = false;
    out += readable ? decoded : text.mid(i, j - i);
    i = j;
  }
  return out;
}

}  // namespace lz
