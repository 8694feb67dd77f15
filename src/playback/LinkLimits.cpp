#include "playback/LinkLimits.h"

#include <QByteArray>
#include <QString>

namespace lz {

namespace {
// Bytes that go into a request target as they are.
bool SentAsIs(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (char k : std::string_view("-._~:/@!$&'()*+,;=%[]"))
    if (c == static_cast<unsigned char>(k)) return true;
  return false;
}
}  // namespace

bool RequestLineTooLong(const Text& address) {
  const QByteArray utf8 = ToQString(address).toUtf8();
  // The target starts at the first "/" after "scheme://host".
  const qsizetype scheme = utf8.indexOf("://");
  const qsizetype slash = utf8.indexOf('/', scheme < 0 ? 0 : scheme + 3);
  size_t length = std::string_view("GET ").size() + std::string_view(" HTTP/1.1\r\n").size();
  if (slash < 0) return length + 1 > kSiteRequestLineLimit;
  // Counted up to the limit: a link of megabytes stops early.
  bool querySeen = false;
  for (qsizetype i = slash; i < utf8.size() && length <= kSiteRequestLineLimit; ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The first "?" starts the query; the site escapes any later one.
    const bool asIs = SentAsIs(c) || (c == '?' && !querySeen);
    querySeen = querySeen || c == '?';
    length += asIs ? 1 : 3;
  }
  return length > kSiteRequestLineLimit;
}

}  // namespace lz
