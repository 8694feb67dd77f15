// The self-update end to end: a copy of this program in a temporary
// program directory runs as the box (real main window, browser views,
// desktop services and update check) against the local site, which
// publishes version 4.3 with a new program file. The copy must ask, download,
// replace itself, start the new program and end; with a tampered file it
// must refuse and keep running, its program file untouched.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "history/HistoryStore.h"
#include "platform/QtClipboard.h"
#include "platform/QtDesktop.h"
#include "platform/QtPageView.h"
#include "support/MemoryHistoryStore.h"
#include "support/PageProbes.h"
#include "support/X11Windows.h"
#include "ui/MainWindow.h"
#include "unit/ScriptedHttpServer.h"
#include "unit/SigningKey.h"
#include "web/PageAccess.h"

namespace lz {
namespace {

bool InBoxMode() { return !qEnvironmentVariableIsEmpty("LZ_E2E_UPDATE_BOX"); }

void AppendLine(const QString& path, const QString& line) {
  QFile f(path);
  if (f.open(QIODevice::Append)) f.write(line.toUtf8() + "\n");
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The box as the program runs it, with a user who presses OK in the
// upgrade prompt. Runs only inside the program copy started by the tests.
TEST(UpdateE2E, Box) {
  if (!InBoxMode()) GTEST_SKIP() << "runs inside the program copy only";
  const QString log = qEnvironmentVariable("LZ_E2E_BOX_LOG");
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->button(QMessageBox::Ok)) return;
    AppendLine(log, QStringLiteral("prompt|") + box->windowTitle() + "|" + box->text());
    box->button(QMessageBox::Ok)->click();
  });
  user.start(50);

  QtClipboard clipboard;
  QtDesktop desktop;
  MemoryHistoryStore history;  // the history plays no part here
  MainWindowServices services;
  services.clipboard = &clipboard;
  services.desktop = &desktop;
  services.history = &history;
  services.makeView = QtPageView::Factory();
  MainWindow window(std::move(services));  // the update check runs once the window shows
  AppendLine(log, QStringLiteral("created"));
  window.show();
  AppendLine(log, QStringLiteral("shown"));
  QTest::qWait(10 * 60 * 1000);
}

template <typename F>
bool WaitFor(F done, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    QTest::qWait(50);
  }
  return done();
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (InBoxMode()) GTEST_SKIP();
    ASSERT_TRUE(m_tmp.isValid());
    QDir root(m_tmp.path());
    for (const char* d : {"app", "publish", "home", "cwd"}) root.mkpath(d);
    m_program = root.filePath("app/lanzhoubox");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), m_program));
    QFile(m_program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_original = QCryptographicHash::hash(ReadAll(m_program), QCryptographicHash::Sha256);
    m_marker = root.filePath("marker");
    m_boxLog = root.filePath("box.log");
    m_siteLog = root.filePath("site.log");
    // A user's own file of the leftover's name where the box is started.
    QFile cwdFile(root.filePath("cwd/Temp.100"));
    ASSERT_TRUE(cwdFile.open(QIODevice::WriteOnly));
    cwdFile.write("mine");
    cwdFile.close();
    // The new program: writes the marker when started.
    m_newProgram = "#!/bin/sh\necho started > \"$LZ_E2E_MARKER\"\n";
    QFile pub(root.filePath("publish/lanzhoubox"));
    ASSERT_TRUE(pub.open(QIODevice::WriteOnly));
    pub.write(m_newProgram.data(), qint64(m_newProgram.size()));
  }
  void TearDown() override {
    for (QProcess* p : {&m_box, &m_site}) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  // `downloadBase`: where the record says the file is, the site itself
  // when empty.
  void StartSite(const std::string& signature, const QString& downloadBase = {}) {
    const int port = FreeLoopbackPort();
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    m_site.setProgram(QStringLiteral(LZ_BINARY_DIR "/site/lanzhoubox-site"));
    QStringList args = {"--port", QString::number(port), "--local-only", "--log", m_siteLog, "--site-version", "4.3",
                        "--update-build",
                        "43", "--update-file", m_tmp.filePath("publish/lanzhoubox"), "--update-signature",
                        QString::fromStdString(signature)};
    if (!downloadBase.isEmpty()) args << "--base" << downloadBase;
    m_site.setArguments(args);
    m_site.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_site.start();
    ASSERT_TRUE(m_site.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return !FetchPageText((m_base + "/bb1.html").toStdString()).empty(); }, 10000));
  }

  void StartBox() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LZ_E2E_UPDATE_BOX", "1");
    env.insert("LZ_E2E_BOX_LOG", m_boxLog);
    env.insert("LZ_E2E_MARKER", m_marker);
    env.insert("LANZHOUBOX_UPDATE_PUBLIC_KEY", QString::fromStdString(m_key.Public()));
    for (const char* name : {"SITEHOST", "CLOUDPLAYHOST", "CLOUDDISKHOST", "PORTALHOST", "RAINBOWHOST",
                             "RANDOMPAGEHOST", "TVGUIDEHOST", "SAMPLELINKHOST", "SHAREDISKHOST", "UPDATENOTESHOST"})
      env.insert(QStringLiteral("LANZHOUBOX_") + name, m_base);
    env.insert("HOME", m_tmp.filePath("home"));
    env.insert("XDG_CONFIG_HOME", m_tmp.filePath("home/.config"));
    env.insert("XDG_DATA_HOME", m_tmp.filePath("home/.local/share"));
    env.insert("XDG_CACHE_HOME", m_tmp.filePath("home/.cache"));
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    m_box.setProcessEnvironment(env);
    m_box.setWorkingDirectory(m_tmp.filePath("cwd"));
    m_box.setProgram(m_program);
    if (m_realProgram)
      m_box.setArguments({});
    else
      m_box.setArguments({"--gtest_filter=UpdateE2E.Box"});
    m_box.setProcessChannelMode(QProcess::ForwardedChannels);
    m_box.start();
    ASSERT_TRUE(m_box.waitForStarted());
  }

  bool SiteServedDownload() { return ReadAll(m_siteLog).contains("GET /download/lanzhoubox"); }

  // The program itself, as users start it, instead of this test binary.
  void UseRealProgram() {
    m_realProgram = true;
    QFile::remove(m_program);
    ASSERT_TRUE(QFile::copy(QStringLiteral(LZ_BINARY_DIR "/lanzhoubox"), m_program));
    QFile(m_program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_original = QCryptographicHash::hash(ReadAll(m_program), QCryptographicHash::Sha256);
  }
  // X11 id of a visible window titled exactly `title`, empty when none.
  static QString Window(const QString& title) { return test::FindWindow(title, QSize(), 0); }
  // Sends a stop signal; the program must be gone in a bounded time, with
  // its folder as it was.
  void ExpectStopEndsTheProgram() {
    ASSERT_EQ(::kill(pid_t(m_box.processId()), SIGTERM), 0);
    ASSERT_TRUE(m_box.waitForFinished(30000)) << "still running after SIGTERM";
    EXPECT_EQ(m_box.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_box.exitCode(), 0);
    EXPECT_EQ(QCryptographicHash::hash(ReadAll(m_program), QCryptographicHash::Sha256), m_original);
    // Beside the program only its history file (once the prompt has gone).
    const QStringList files = QDir(m_tmp.filePath("app")).entryList(QDir::Files);
    EXPECT_EQ(files.filter(QRegularExpression("^(?!bflb\\.vdb)")), QStringList{"lanzhoubox"}) << files.join(' ').toStdString();
  }

  QTemporaryDir m_tmp;
  SigningKey m_key;
  QString m_program, m_marker, m_boxLog, m_siteLog, m_base;
  QByteArray m_original;
  std::string m_newProgram;
  QProcess m_site, m_box;
  bool m_realProgram = false;
};

TEST_F(UpdateEndToEnd, SignedUpdateReplacesAndStartsItself) {
  StartSite(m_key.SignRecord("43", "lanzhoubox", m_newProgram));
  StartBox();
  ASSERT_TRUE(m_box.waitForFinished(120000)) << ReadAll(m_boxLog).toStdString() << ReadAll(m_siteLog).toStdString();
  EXPECT_EQ(m_box.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(m_box.exitCode(), 0);
  EXPECT_TRUE(ReadAll(m_boxLog).contains(QStringLiteral("prompt|升级吗|澜舟影视盒升级到V4.3了！O(∩_∩)O").toUtf8()));
  // The window came up first; the prompt followed the check, then the
  // old process ended.
  const QByteArray boxLog = ReadAll(m_boxLog);
  ASSERT_TRUE(boxLog.contains("shown\n"));
  EXPECT_LT(boxLog.indexOf("shown\n"), boxLog.indexOf("prompt|"));
  EXPECT_TRUE(SiteServedDownload());
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(m_marker); }, 10000));
  EXPECT_EQ(ReadAll(m_marker), "started\n");
  EXPECT_EQ(ReadAll(m_program).toStdString(), m_newProgram);
  EXPECT_TRUE(QFile(m_program).permissions() & QFile::ExeOwner);
  EXPECT_EQ(QCryptographicHash::hash(ReadAll(m_tmp.filePath("app/Temp.100")), QCryptographicHash::Sha256), m_original);
  EXPECT_FALSE(QFile::exists(m_tmp.filePath("app/Temp-lanzhoubox")));
  EXPECT_EQ(ReadAll(m_tmp.filePath("cwd/Temp.100")), "mine");
}

TEST_F(UpdateEndToEnd, TamperedUpdateIsRefusedAndTheBoxKeepsRunning) {
  StartSite(m_key.SignRecord("43", "lanzhoubox", m_newProgram + "tampered"));
  StartBox();
  ASSERT_TRUE(WaitFor([&] { return SiteServedDownload(); }, 120000))
      << ReadAll(m_boxLog).toStdString() << ReadAll(m_siteLog).toStdString();
  // Time for a wrong install to happen, were it going to.
  QTest::qWait(3000);
  EXPECT_EQ(m_box.state(), QProcess::Running);
  EXPECT_TRUE(ReadAll(m_boxLog).contains("prompt|"));
  EXPECT_FALSE(QFile::exists(m_marker));
  EXPECT_EQ(QCryptographicHash::hash(ReadAll(m_program), QCryptographicHash::Sha256), m_original);
  EXPECT_EQ(QDir(m_tmp.filePath("app")).entryList(QDir::Files), QStringList{"lanzhoubox"});
  EXPECT_EQ(ReadAll(m_tmp.filePath("cwd/Temp.100")), "mine");
}

TEST_F(UpdateEndToEnd, StopSignalWhileTheUpdatePromptIsOpenEndsTheProgram) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display";
  UseRealProgram();
  StartSite(m_key.SignRecord("43", "lanzhoubox", m_newProgram));
  StartBox();
  ASSERT_TRUE(WaitFor([] { return !Window(QStringLiteral("升级吗")).isEmpty(); }, 60000)) << "no update prompt";
  ExpectStopEndsTheProgram();
  EXPECT_FALSE(SiteServedDownload());
}

TEST_F(UpdateEndToEnd, StopSignalWhileTheUpdateWindowDownloadsEndsTheProgram) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display";
  // The file comes one byte at a time, so the download is still running.
  std::atomic<bool> downloading{false};
  ScriptedHttpServer drip([&](int fd, const ScriptedHttpServer::Request&, const std::atomic<bool>& stopping) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    downloading = true;
    while (!stopping && ::send(fd, "n", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  UseRealProgram();
  StartSite(m_key.SignRecord("43", "lanzhoubox", m_newProgram), QString::fromStdString(drip.Base()));
  StartBox();
  QString prompt;
  ASSERT_TRUE(WaitFor([&] { return !(prompt = Window(QStringLiteral("升级吗"))).isEmpty(); }, 60000));
  // OK is the prompt's default button; the key goes to the window under the pointer.
  QProcess::execute("xdotool", {"mousemove", "--window", prompt, "20", "20", "key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return downloading.load(); }, 30000)) << "the download did not start";
  EXPECT_TRUE(WaitFor([] { return !Window(QStringLiteral("自动更新模块测试")).isEmpty(); }, 10000));
  ExpectStopEndsTheProgram();
}

}  // namespace
}  // namespace lz
