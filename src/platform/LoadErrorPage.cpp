/*
 * Builds the HTML pages a view shows in place of loads that failed or were refused. All three
 * public functions feed ErrorPage, which fills one fixed template with an address, advice markup
 * and a detail line. The address and detail are HTML-escaped there, while the advice goes in as
 * is, so callers pass only fixed texts as advice. Addresses longer than 300 characters are cut
 * before escaping.
 */
#include "platform/LoadErrorPage.h"

namespace lz {
namespace {

// The page that says an address could not be opened: the address, what the
// user can do (HTML), and a grey line of detail (plain text).
QString ErrorPage(const QString& address, const QString& adviceHtml, const QString& detail) {
  // The three-argument arg replaces %1, %2 and %3 in a single pass, so a % sequence inside the
  // address is never substituted again.
  return QStringLiteral(
             "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>无法打开页面</title>"
             "<style>body{font-family:sans-serif;background:#f4f6f8;color:#222;margin:0;padding:48px;}"
             "h1{font-size:22px;margin:0 0 16px;}p{font-size:14px;line-height:1.7;max-width:720px;}"
             "code{word-break:break-all;background:#e6e9ed;padding:2px 4px;}</style></head><body>"
             "<h1>无法打开页面</h1><p>澜舟影视盒无法打开这个地址：<br><code>%1</code></p><p>%2</p>"
             "<p style=\"color:#666\">%3</p></body></html>")
      .arg(address.toHtmlEscaped(), adviceHtml, detail.toHtmlEscaped());
}

}  // namespace

QString LoadErrorPageHtml(const QUrl& url, const QString& errorText) {
  const QString host = url.host();
  // Only these two exact host spellings count as the local site; other loopback forms such as ::1
  // get the network advice.
  const bool local = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
  // For the local site the advice says it is not running, restarts on its own and should share a
  // folder with the main program.
  const QString advice =
      local ? QStringLiteral("这是澜舟影视盒的本地站点（lanzhoubox-site），它现在没有运行。它会随澜舟影视盒自动启动，"
                             "意外退出时也会自动重新启动；站点恢复后，这个页面会自动重新打开。"
                             "如果一直没有恢复，请确认 lanzhoubox-site 与 lanzhoubox 在同一文件夹中，然后重新启动澜舟影视盒。")
            : QStringLiteral("请检查网络连接和地址是否正确，稍后再试。");
  return ErrorPage(url.toString(), advice, QStringLiteral("错误信息：") + errorText);
}

QString EmptyErrorAnswerPageHtml(const QUrl& url, int status) {
  QString reason;
  // 414, 404 and 400 have their own texts; any other status of 500 or more gets a server-fault
  // text, and the rest, for example 403, a refusal text.
  switch (status) {
    case 414:
      reason = QStringLiteral("地址太长，服务器不接受。视频链接通常只有几百个字符，请确认复制的是完整、正确的链接。");
      break;
    case 404:
      reason = QStringLiteral("服务器上没有这个页面。");
      break;
    case 400:
      reason = QStringLiteral("服务器认为这个地址有误。");
      break;
    default:
      reason = status >= 500 ? QStringLiteral("服务器内部出错，请稍后再试。")
                             : QStringLiteral("服务器拒绝了这个请求。");
  }
  // A very long address is shown by its beginning.
  QString shown = url.toString();
  // For a 1000-character address the page shows the first 300 characters and then a note giving
  // the total of 1000.
  if (shown.size() > 300) shown = shown.left(300) + QStringLiteral("……（共 %1 个字符）").arg(shown.size());
  return ErrorPage(shown, reason, QStringLiteral("服务器回答：HTTP %1").arg(status));
}

QString RefusedAddressPageHtml(const QString& address) {
  QString shown = address;
  // Cut to 300 characters, with no count, unlike the error-status page.
  if (shown.size() > 300) shown = shown.left(300) + QStringLiteral("……");
  return ErrorPage(shown,
                   QStringLiteral("这不是网页地址。为了安全，澜舟影视盒只打开以 http:// 或 https:// 开头的地址，"
                                  "不会运行页面或公告里给出的脚本地址，也不会打开本机文件。"),
                   QStringLiteral("地址已被拒绝"));
}

}  // namespace lz
