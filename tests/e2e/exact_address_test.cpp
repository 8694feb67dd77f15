// The browser view hands a cloud-play address to the site byte for byte:
// escapes of plain letters and dots ("%2E"), a stray "%" and the escaped
// UTF-8 of characters GBK has no code for arrive as they were copied.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "platform/QtClipboard.h"
#include "platform/QtPageView.h"
#include "support/LoopbackHttpServer.h"

namespace lz {
namespace {

TEST(ExactAddress, CopiedLinkReachesTheSiteAsCopied) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  LoopbackHttpServer server;
  ASSERT_GT(server.port(), 0);
  QtClipboard clipboard;
  QWidget window;
  window.resize(400, 300);
  window.show();
  auto view = QtPageView::Factory()(QStringLiteral("互联网浏览器A"), PageViewKind::Browser, &window);
  view->Show();

  struct Case {
    QString copied;    // as another program puts it on the clipboard
    std::string sent;  // the link part of the request the site must see
  } cases[] = {
      {QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Big%2EBuck%41%7e"),
       "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Big%2EBuck%41%7e"},
      // Outside GBK: the line separator and an emoji, as UTF-8 escapes.
      {QStringLiteral("http://v.test/a\u2028b\U0001F3AC.mp4"), "http://v.test/a%E2%80%A8b%F0%9F%8E%AC.mp4"},
      {QStringLiteral("http://v.test/100%zz.mp4"), "http://v.test/100%zz.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copied.toStdString());
    QGuiApplication::clipboard()->setText(c.copied);
    const Text link = clipboard.ReadText();
    EXPECT_EQ(link, c.sent);
    view->Navigate(server.base() + "/index.php?u=" + link);
    const std::string expected = "/index.php?u=" + c.sent;
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.Received(expected); }, 30000)) << server.Dump();
  }
}

}  // namespace
}  // namespace lz
