// The program as a user starts it, with the real browser engine, against a
// loopback server that stands in for every endpoint and records requests
// (its own, see LoopbackHttpServer):
// a magnet link copied by another program opens the play-choice dialog, and
// "播 放" makes the cloud-play page load with the link exactly as copied, and
// the play is recorded in the history file once the program has ended.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#include "platform/SqliteHistoryStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/X11Windows.h"

namespace {

using lz::test::ClickPlayInDialog;
using lz::test::FindWindow;

TEST(CopyAndPlay, CopiedMagnetLinkWithALineBreakOpensTheDialogAndPlaysTheLink) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  lz::LoopbackHttpServer server;
  ASSERT_GT(server.port(), 0);
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

  // The program runs from its own folder, as installed.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = dir.path() + "/lanzhoubox";
  ASSERT_TRUE(QFile::copy(QStringLiteral(LZ_BINARY_DIR "/lanzhoubox"), program));
  QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
  QDir().mkpath(dir.path() + "/home");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", dir.path() + "/home");
  env.insert("XDG_CONFIG_HOME", dir.path() + "/home/.config");
  env.insert("XDG_DATA_HOME", dir.path() + "/home/.local/share");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.remove("QT_QPA_PLATFORM");
  for (const char* name : {"SITEHOST", "CLOUDPLAYHOST", "CLOUDDISKHOST", "PORTALHOST", "RAINBOWHOST", "RANDOMPAGEHOST",
                           "TVGUIDEHOST", "SAMPLELINKHOST", "SHAREDISKHOST", "UPDATENOTESHOST"})
    env.insert(QStringLiteral("LANZHOUBOX_") + name, base);

  // Nothing playable on the clipboard at start.
  QProcess clear;
  clear.start("xclip", {"-selection", "clipboard", "-quiet"});
  clear.write("nothing to play");
  clear.closeWriteChannel();

  QProcess box;
  box.setProcessEnvironment(env);
  box.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  box.start(program, {});
  ASSERT_TRUE(box.waitForStarted(10000));

  const QString title = QStringLiteral("澜舟影视盒-v4.2增强版");
  const QString mainWindow = FindWindow(title, QSize(), 60000);
  ASSERT_FALSE(mainWindow.isEmpty()) << "main window never showed";
  // The site and the portal page load at start.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.Received("/"); }, 60000));
  QTest::qWait(1500);  // let the first page paint
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(WId(mainWindow.toULongLong())).save(QStringLiteral(LZ_BINARY_DIR "/screenshot-main.png"));

  // Another program copies a magnet link with a line break after it, as
  // browsers, terminals and chat programs do; the link is played and
  // recorded without it.
  const std::string link =
      "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Big.Buck.Bunny.1080p&tr=udp://tracker.test:80";
  clear.kill();
  clear.waitForFinished();
  QProcess copy;
  copy.start("xclip", {"-selection", "clipboard", "-quiet"});
  ASSERT_TRUE(copy.waitForStarted());
  copy.write((link + "\r\n").c_str());
  copy.closeWriteChannel();

  const QString dialog = FindWindow(title, QSize(350, 127), 10000);
  ASSERT_FALSE(dialog.isEmpty()) << "play-choice dialog did not open";
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(QStringLiteral(LZ_BINARY_DIR "/screenshot-dialog.png"));
  ClickPlayInDialog(dialog);

  const std::string expected = "/index.php?u=" + link;
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.Received(expected); }, 30000)) << "requests seen: " << server.Dump();
  // The dialog goes away once the play is dispatched (the window manager may
  // take a moment to drop it from its list on a busy machine).
  EXPECT_TRUE(QTest::qWaitFor([&] { return FindWindow(title, QSize(350, 127), 0).isEmpty(); }, 10000))
      << "dialog closed after playing";

  box.terminate();
  EXPECT_TRUE(box.waitForFinished(60000));
  EXPECT_EQ(box.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(box.exitCode(), 0);
  EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/home/Desktop/澜舟影视盒.desktop")));

  // The play is in the history file beside the program.
  lz::SqliteHistoryStore history;
  history.Open(dir.path() + QStringLiteral("/bflb.vdb"));
  ASSERT_EQ(history.RecordCount(), 1);
  history.GoToRecord(1);
  EXPECT_EQ(history.ReadField(lz::FromQString(QStringLiteral("网站"))), link);
  // A magnet link is titled by its name (dn=), not by its tracker.
  EXPECT_EQ(history.ReadField(lz::FromQString(QStringLiteral("您已观看过的电影"))), "Big.Buck.Bunny.1080p");
  copy.kill();
  copy.waitForFinished();
}

}  // namespace
