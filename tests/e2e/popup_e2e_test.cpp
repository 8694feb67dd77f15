// A page in 互联网浏览器A opens a window: the real browser engine loads it in
// a clone of the template browser inside MainWindow, no window of its own
// appears, and five seconds later nothing of it remains. Served by the
// box's own site (lanzhoubox-site), whose request log shows the pop-up page
// really loaded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "channels/gui/PopupHandler.h"
#include "platform/QtPageView.h"
#include "support/MainWindowFixture.h"
#include "support/PageProbes.h"

using namespace lz;

namespace {

int VisibleTopLevels() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible();
  return n;
}

}  // namespace

TEST(PopupEndToEnd, APopUpLandsInAStripAndIsGoneFiveSecondsLater) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  const QString site = QStringLiteral(LZ_BINARY_DIR "/site/lanzhoubox-site");
  ASSERT_TRUE(QFile::exists(site)) << "build lanzhoubox-site first";
  QTemporaryDir dir;
  const QString log = dir.filePath("requests.log");
  const int port = FreeLoopbackPort();
  QProcess server;
  server.start(site, {"--port", QString::number(port), "--log", log, "--local-only"});
  ASSERT_TRUE(server.waitForStarted(5000));
  const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
  auto logged = [&](const char* line) {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(line);
  };

  MainWindowFixture f([](MainWindowServices& s) { s.makeView = QtPageView::Factory(); });
  for (const char* name : {"SITEHOST", "CLOUDPLAYHOST", "PORTALHOST", "RAINBOWHOST", "CLOUDDISKHOST", "SHAREDISKHOST"})
    qputenv(QByteArray("LANZHOUBOX_") + name, base);
  MainWindow& w = *f.window;
  PopupClones& clones = w.findChild<PopupHandler*>()->Clones();
  w.resize(1021, 680);
  w.show();
  ASSERT_EQ(VisibleTopLevels(), 1);
  w.View(ViewId::互联网浏览器A).Navigate(base.toStdString() + "/demo/popup.html");

  // The page asks for a window: it opens in clone 1 and its page loads.
  ASSERT_TRUE(QTest::qWaitFor([&] { return clones.count >= 1 && logged("GET /tv/wldt1.html"); }, 30000))
      << "count " << clones.count;
  ASSERT_TRUE(clones.Slot(1));
  QWidget* strip = clones.Slot(1)->Widget();
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(strip->isVisible());
  EXPECT_EQ(strip->parentWidget(), &w);
  EXPECT_EQ(strip->geometry(), QRect(816, -16, 88, 24));
  EXPECT_EQ(VisibleTopLevels(), 1);  // no window of its own
  w.grab().save(dir.filePath("popup.png"));

  // The window stays responsive while the clone waits for its clean-up.
  bool ticked = false;
  QTimer::singleShot(500, [&] { ticked = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 2000));

  EXPECT_TRUE(QTest::qWaitFor([&] { return clones.Slot(1)->IsDestroyed(); }, 7000));
  EXPECT_EQ(clones.Slot(1)->Widget(), nullptr);
  for (int i = 1; i <= clones.count; ++i) EXPECT_TRUE(clones.Slot(i)->IsDestroyed()) << i;
  EXPECT_EQ(VisibleTopLevels(), 1);
  for (QWidget* child : w.findChildren<QWidget*>())
    EXPECT_FALSE(child->isVisible() && child->geometry() == QRect(816, -16, 88, 24)) << "strip left on screen";

  server.terminate();
  server.waitForFinished(3000);
}
