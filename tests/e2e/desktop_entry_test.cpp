// The box as a desktop program, run as users run it under Xvfb: its command
// line, one box per user (a second start hands its link to the first), the
// installed desktop entry as the handler of magnet links, and the site that
// starts with the box.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "support/LoopbackHttpServer.h"
#include "support/PageProbes.h"
#include "support/TorrentFixtures.h"
#include "support/X11Windows.h"
#include "web/GbkText.h"

namespace lz {
namespace {

using test::ClickPlayInDialog;
using test::FindWindow;
using test::MainWindowTitleText;
using test::PlayChoiceDialogSize;
using test::RunTool;

bool CopyProgram(const QString& from, const QString& to) {
  QFile::remove(to);
  return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
}

// A user's session in a temporary folder: its own HOME and XDG folders, and
// every endpoint at `base` (the site's layout: portal and disk in folders).
QProcessEnvironment Session(const QString& home, const QString& base) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QDir().mkpath(home);
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.remove("QT_QPA_PLATFORM");
  env.remove("XDG_RUNTIME_DIR");
  for (const char* name : {"SITEHOST", "CLOUDPLAYHOST", "RAINBOWHOST", "RANDOMPAGEHOST", "TVGUIDEHOST",
                           "SAMPLELINKHOST", "SHAREDISKHOST", "UPDATENOTESHOST"})
    env.insert(QStringLiteral("LANZHOUBOX_") + name, base);
  env.insert("LANZHOUBOX_PORTALHOST", base + "/portal");
  env.insert("LANZHOUBOX_CLOUDDISKHOST", base + "/pan");
  return env;
}

// The box running from `program`, ended (and waited for) by the destructor.
struct RunningBox {
  RunningBox(const QString& program, const QProcessEnvironment& env, const QStringList& args = {}) {
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
  }
  ~RunningBox() {
    process.terminate();
    if (!process.waitForFinished(30000)) process.kill();
    process.waitForFinished();
  }
  QProcess process;
};

// Starts `program args` in `env` (from `folder`) and waits for it to end.
int RunToEnd(const QString& program, const QStringList& args, const QProcessEnvironment& env,
             const QString& folder = {}, QByteArray* out = nullptr, int timeoutMs = 20000) {
  QProcess p;
  p.setProcessEnvironment(env);
  if (!folder.isEmpty()) p.setWorkingDirectory(folder);
  p.start(program, args);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  if (out) *out = p.readAllStandardOutput();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Waits for the play-choice dialog and presses "播 放" in it; true when the
// cloud-play page of `link` was then asked for.
bool PlayFromDialog(LoopbackHttpServer& server, const std::string& link) {
  const QString dialog = FindWindow(MainWindowTitleText(), PlayChoiceDialogSize(), 20000);
  if (dialog.isEmpty()) {
    ADD_FAILURE() << "the play-choice dialog did not open";
    return false;
  }
  ClickPlayInDialog(dialog);
  return QTest::qWaitFor([&] { return server.Received("/index.php?u=" + link); }, 30000);
}

#define NEEDS_DISPLAY() \
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)"

TEST(CommandLine, VersionAndHelpPrintAndEndWithoutADisplay) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  QByteArray out;
  EXPECT_EQ(RunToEnd(LZ_BINARY_DIR "/lanzhoubox", {"--version"}, env, {}, &out, 10000), 0);
  EXPECT_EQ(out, "lanzhoubox 4.2\n");
  EXPECT_EQ(RunToEnd(LZ_BINARY_DIR "/lanzhoubox", {"-h"}, env, {}, &out, 10000), 0);
  // In Chinese, section headers included.
  const QString help = QString::fromUtf8(out);
  EXPECT_TRUE(help.startsWith(QStringLiteral("用法：lanzhoubox [选项]"))) << out.toStdString();
  EXPECT_TRUE(help.contains(QStringLiteral("\n选项：\n"))) << out.toStdString();
  EXPECT_TRUE(help.contains(QStringLiteral("\n参数：\n"))) << out.toStdString();
  EXPECT_FALSE(help.contains(QStringLiteral("Options:")) || help.contains(QStringLiteral("Usage:")))
      << out.toStdString();
  EXPECT_TRUE(out.contains("--version")) << out.toStdString();
}

TEST(SingleInstance, ASecondStartHandsItsLinkOrTorrentToTheFirstWhichPlaysIt) {
  NEEDS_DISPLAY();
  LoopbackHttpServer server;
  QTemporaryDir dir;
  const QString program = dir.path() + "/lanzhoubox";
  ASSERT_TRUE(CopyProgram(LZ_BINARY_DIR "/lanzhoubox", program));
  const QProcessEnvironment env = Session(dir.path() + "/home", QString::fromStdString(server.base()));
  RunningBox first(program, env);
  ASSERT_FALSE(FindWindow(MainWindowTitleText(), {}, 60000).isEmpty()) << "main window never showed";

  // A link: the second start ends at once, having handed it over.
  const std::string link = "magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233&dn=demo&tr=udp://t.test:1";
  EXPECT_EQ(RunToEnd(program, {QString::fromStdString(link)}, env), 0);
  EXPECT_TRUE(PlayFromDialog(server, link)) << server.Dump();

  // A torrent named relative to the folder of the second start.
  const std::string bytes = test::MakeTorrentBytes({{"demo/video.webm", 4096}});
  ASSERT_TRUE(test::WriteFileBytes(dir.path() + "/视频.torrent", bytes));
  EXPECT_EQ(RunToEnd(program, {QStringLiteral("视频.torrent")}, env, dir.path()), 0);
  const std::string magnet = "magnet:?xt=urn:btih:" + ToUpperAscii(test::InfoHashOf(bytes));
  EXPECT_TRUE(PlayFromDialog(server, magnet)) << server.Dump();
  EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(DesktopEntry, XdgOpenOfAMagnetLinkReachesTheRunningInstalledBox) {
  NEEDS_DISPLAY();
  LoopbackHttpServer server;
  QTemporaryDir dir;
  const QString prefix = dir.path() + "/usr";
  ASSERT_EQ(RunToEnd("cmake", {"--install", LZ_BINARY_DIR, "--prefix", prefix},
                     QProcessEnvironment::systemEnvironment(), {}, nullptr, 120000),
            0);
  const QString entry = prefix + "/share/applications/lanzhoubox.desktop";
  QFile entryFile(entry);
  ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
  const QByteArray entryText = entryFile.readAll();
  EXPECT_TRUE(entryText.contains("\nExec=lanzhoubox %u\n"));
  EXPECT_TRUE(entryText.contains("\nMimeType=x-scheme-handler/magnet;application/x-bittorrent;\n"));
  EXPECT_TRUE(QFile::exists(prefix + "/bin/lanzhoubox-site"));

  QProcessEnvironment env = Session(dir.path() + "/home", QString::fromStdString(server.base()));
  // The installed tree is the session's data folder and its programs come first.
  env.insert("XDG_DATA_HOME", prefix + "/share");
  env.insert("PATH", prefix + "/bin:" + env.value("PATH"));
  for (const char* desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
    env.remove(desktop);
  ASSERT_EQ(RunToEnd("xdg-mime", {"default", "lanzhoubox.desktop", "x-scheme-handler/magnet"}, env), 0);
  QByteArray handler;
  RunToEnd("xdg-mime", {"query", "default", "x-scheme-handler/magnet"}, env, {}, &handler);
  EXPECT_EQ(handler.trimmed(), "lanzhoubox.desktop");

  // The installed program runs from its own folder, its library found
  // through its RPATH.
  RunningBox box(prefix + "/bin/lanzhoubox", env);
  ASSERT_FALSE(FindWindow(MainWindowTitleText(), {}, 60000).isEmpty()) << "installed box did not start";
  const std::string link = "magnet:?xt=urn:btih:aabbccddeeff00112233445566778899aabbccdd&dn=from-browser";
  EXPECT_EQ(RunToEnd("xdg-open", {QString::fromStdString(link)}, env), 0);
  EXPECT_TRUE(PlayFromDialog(server, link)) << server.Dump();

  // A torrent file, read by the installed box with the torrent module it
  // loads from its own lib folder.
  const std::string bytes = test::MakeTorrentBytes({{"demo/video.webm", 4096}});
  ASSERT_TRUE(test::WriteFileBytes(dir.path() + "/demo.torrent", bytes));
  EXPECT_EQ(RunToEnd(prefix + "/bin/lanzhoubox", {dir.path() + "/demo.torrent"}, env), 0);
  const std::string magnet = "magnet:?xt=urn:btih:" + ToUpperAscii(test::InfoHashOf(bytes));
  EXPECT_TRUE(PlayFromDialog(server, magnet)) << server.Dump();
}

// The pages the browser engine shows, from its remote debugging list.
QJsonArray DebuggedPages(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  auto res = client.Get("/json/list");
  if (!res || res->status != 200) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).array();
}

TEST(OwnSite, TheBoxStartsItsSiteShowsTheHomePageAndEndsTheSiteWithItself) {
  NEEDS_DISPLAY();
  QTemporaryDir dir;
  ASSERT_TRUE(CopyProgram(LZ_BINARY_DIR "/lanzhoubox", dir.path() + "/lanzhoubox"));
  ASSERT_TRUE(CopyProgram(LZ_BINARY_DIR "/site/lanzhoubox-site", dir.path() + "/lanzhoubox-site"));
  // Nothing answers on the site's port: the box starts the site there.
  const int sitePort = FreeLoopbackPort();
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(sitePort);
  QProcessEnvironment env = Session(dir.path() + "/home", base);
  const int debugPort = FreeLoopbackPort();
  env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QString::number(debugPort));

  auto box = std::make_unique<RunningBox>(dir.path() + "/lanzhoubox", env);
  ASSERT_FALSE(FindWindow(MainWindowTitleText(), {}, 60000).isEmpty()) << "main window never showed";
  QString title;
  const bool homeShown = QTest::qWaitFor(
      [&] {
        for (const QJsonValue& page : DebuggedPages(debugPort)) {
          const QJsonObject o = page.toObject();
          if (o.value("url").toString() == base + "/") title = o.value("title").toString();
        }
        return !title.isEmpty();
      },
      30000);
  EXPECT_TRUE(homeShown) << "the home page of the started site never showed";
  EXPECT_NE(title, QStringLiteral("无法打开页面"));
  httplib::Client site("127.0.0.1", sitePort);
  auto home = site.Get("/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);

  box.reset();
  // The site ended with the box.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !httplib::Client("127.0.0.1", sitePort).Get("/"); }, 10000));
}

// Started from the menu as root, nothing in the environment switches the
// browser engine's sandbox off, and the engine would refuse to run: the box
// switches it off itself, shows its window and its pages, and warns.
TEST(AsRoot, TheBoxRunsWithoutTheSandboxAndSaysItIsLessSafe) {
  NEEDS_DISPLAY();
  if (geteuid() != 0) GTEST_SKIP() << "only as root";
  LoopbackHttpServer server;
  QTemporaryDir dir;
  ASSERT_TRUE(CopyProgram(LZ_BINARY_DIR "/lanzhoubox", dir.path() + "/lanzhoubox"));
  QProcessEnvironment env = Session(dir.path() + "/home", QString::fromStdString(server.base()));
  env.remove("QTWEBENGINE_DISABLE_SANDBOX");
  env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  RunningBox box(dir.path() + "/lanzhoubox", env);
  ASSERT_FALSE(FindWindow(MainWindowTitleText(), {}, 60000).isEmpty())
      << "main window never showed; the box ended with " << box.process.exitCode();
  // The warning, in a message box titled with the program's name.
  EXPECT_FALSE(FindWindow(QStringLiteral("澜舟影视盒"), {}, 30000).isEmpty()) << "no warning about running as root";
  // The engine runs: the browser asked the site for its page.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.Received("/"); }, 30000)) << server.Dump();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(QStringLiteral(LZ_BINARY_DIR "/screenshot-root-warning.png"));
  EXPECT_EQ(box.process.state(), QProcess::Running);
}

}  // namespace
}  // namespace lz
