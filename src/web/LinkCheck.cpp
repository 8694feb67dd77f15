#include "web/LinkCheck.h"

#include <QUrl>

namespace lz {

bool IsOpenableWebAddress(const QString& address) {
  // The browser drops tabs and line breaks inside an address and spaces and
  // control characters around it ("java\nscript:" is "javascript:" to it):
  // an address with any of them is no address the box opens.
  for (const QChar c : address) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F) return false;
  }
  qsizetype schemeEnd = 0;
  if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
    schemeEnd = 7;
  else if (address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    schemeEnd = 8;
  else
    return false;
  // The authority as the browser reads it: up to the first "/", "?", "#",
  // or "\" (which it takes for "/"). User information ("@") is refused,
  // whatever QUrl makes of it: "http://127.0.0.1:8620@evil/" goes to evil.
  qsizetype end = schemeEnd;
  while (end < address.size() && !QStringLiteral("/?#\\").contains(address[end])) ++end;
  const QString authority = address.mid(schemeEnd, end - schemeEnd);
  if (authority.isEmpty() || authority.contains(u'@') || authority.contains(u' ') || authority.contains(u'%'))
    return false;
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  if (url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  return true;
}

bool IsOpenableWebAddress(const Text& address) { return IsOpenableWebAddress(ToQString(address)); }

QString RefusedAddressText(const QString& address) {
  QString shown = address;
  if (shown.size() > 200) shown = shown.left(200) + QStringLiteral("……");
  return QStringLiteral("这个地址不是网页地址（只能打开以 http:// 或 https:// 开头的地址），为了安全，澜舟影视盒拒绝打开它：\n\n%1")
      .arg(shown);
}

}  // namespace lz
