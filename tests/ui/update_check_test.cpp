// CheckForUpdate inside the main window's creation: bulletin, prompt,
// update-notes pages, module state, leftover file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "history/HistoryStore.h"
#include "support/MemoryHistoryStore.h"
#include "support/RecordingPageView.h"
#include "support/ScriptedClipboard.h"
#include "support/ScriptedDesktop.h"
#include "ui/MainWindow.h"
#include "support/LoopbackHttpServer.h"
#include "update/UpdateCheck.h"
#include "update/gui/UpdateCheck.h"

namespace lz {
namespace {

// Wraps the given text in the same pre block and trailing tag box for both notes pages, so only
// the inner text differs between them.
std::string Article(const std::string& inner) {
  return "<div class=\"content mod-cs-content text-content clearfix\"> <pre>" + inner +
         "</pre> </div>    <div class=\"mod-tagbox clearfix\">tags</div>";
}

// The main window with scripted desktop services; its own creation skips
// the update check so each test runs it once, by hand.
struct Box {
  // realCheck: the window's own deferred check instead of none.
  explicit Box(bool realCheck = false) {
    MainWindowServices s;
    s.clipboard = &clipboard;
    s.desktop = &desktop;
    s.history = &history;
    // Every page view the window creates is recorded in `views`, keyed by name.
    s.makeView = RecordingPageView::Factory(&views);
    s.attachSkin = [](QWidget&) {};
    // Unless realCheck is set, the window's own check is replaced by a no-op, so that Check() is
    // the only check that runs.
    if (!realCheck) s.checkForUpdate = [](MainWindow&) {};
    window = std::make_unique<MainWindow>(std::move(s));
    // Stopped right after construction, so this timer cannot fire while a test pumps events.
    window->时钟2()->stop();
  }
  ScriptedClipboard clipboard;
  ScriptedDesktop desktop;
  MemoryHistoryStore history;  // the history plays no part here
  std::map<QString, RecordingPageView*> views;
  std::unique_ptr<MainWindow> window;
};

class CheckForUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page is built at request time from m_version, so a test can change the version before
    // calling Check().
    m_server->Get("/bb1.html", [this](const httplib::Request& req, httplib::Response& res) {
      Log(req.path);
      // The page is GBK, as the site sends it.
      const QString page = QStringLiteral("<p>彩虹http://rb.test/v?u=</p>\r\n<p>澜舟影视盒v") + m_version +
                           QStringLiteral("</p>\r\n<p>澜舟开始v1.1 </p>\r\n");
      res.set_content(FromQString(page), "text/html");
    });
    m_server->Get(kVersionNotesPath, [this](const httplib::Request& req, httplib::Response& res) {
      Log(req.path);
      res.set_content(Article("42%E4%B8%A8lanzhoubox%E4%B8%A8http://127.0.0.1:1/x%E4%B8%A8c2ln"), "text/html");
    });
    m_server->Get(kReleaseNotesPath, [this](const httplib::Request& req, httplib::Response& res) {
      Log(req.path);
      res.set_content(Article("notes %E6%9B%B4%E6%96%B0"), "text/html");
    });
    ::setenv("LANZHOUBOX_SITEHOST", m_server.Url("").c_str(), 1);
    ::setenv("LANZHOUBOX_UPDATENOTESHOST", m_server.Url("").c_str(), 1);
    // The same file name is written in both the program directory and the working directory, so
    // the test can tell which one the check deletes.
    m_box.desktop.programDirectory = m_dir.path();
    WriteFile(m_dir.filePath("Temp.100"), "previous program");
    WriteFile(m_cwd.filePath("Temp.100"), "a user's file");
    m_savedCwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
  }
  void TearDown() override {
    QDir::setCurrent(m_savedCwd);
    ::unsetenv("LANZHOUBOX_SITEHOST");
    ::unsetenv("LANZHOUBOX_UPDATENOTESHOST");
  }
  // ASSERT_TRUE inside a void helper returns only from the helper; the test that called it goes
  // on.
  static void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  // The handlers run on the server's threads, so the log is guarded; Requests() returns a copy
  // taken under the same lock.
  void Log(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(path);
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // The exit callback records codes instead of ending the test process.
  std::optional<UpdateModuleState> Check() {
    return CheckForUpdate(*m_box.window, [this](int code) { m_exitCodes.push_back(code); });
  }

  LoopbackServer m_server;
  Box m_box;
  QTemporaryDir m_dir, m_cwd;
  QString m_savedCwd;
  // The first test shows that 4.2 counts as the running version: it leads to no prompt.
  QString m_version = QStringLiteral("4.2");
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::vector<int> m_exitCodes;
};

TEST_F(CheckForUpdateTest, SameVersionFillsRainbowBaseAndAsksNothing) {
  // An empty optional means no module state was produced.
  EXPECT_FALSE(Check());
  // The base address is taken from the first bulletin line, after its leading marker text.
  EXPECT_EQ(m_box.window->RainbowBaseAddress(), "http://rb.test/v?u=");
  EXPECT_TRUE(m_box.desktop.messages.empty());
  EXPECT_EQ(Requests(), std::vector<std::string>{"/bb1.html"});
  // The leftover goes from the program directory; the working folder's file stays.
  EXPECT_FALSE(QFile::exists(m_dir.filePath("Temp.100")));
  EXPECT_TRUE(QFile::exists(m_cwd.filePath("Temp.100")));
}

// A site that holds the bulletin back does not hold up the window: the
// check asks only once the event loop runs, with the window showing.
TEST_F(CheckForUpdateTest, TheWindowIsCreatedAndShownBeforeTheBulletinArrives) {
  // The handler waits up to 3000 × 10 ms = 30 s unless `release` is set, which keeps the bulletin
  // held.
  std::atomic<bool> release{false};
  std::atomic<int> asked{0};
  LoopbackServer holding;
  holding->Get("/bb1.html", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content(FromQString(QStringLiteral("<p>彩虹http://rb.test/held?u=</p>")), "text/html");
  });
  ::setenv("LANZHOUBOX_SITEHOST", holding.Url("").c_str(), 1);

  Box box(true);
  // Creating the window must not fetch anything; the deferred check runs only once events are
  // processed.
  EXPECT_EQ(asked, 0) << "the bulletin was fetched during creation";
  box.window->show();
  bool shownWhileHeld = false;
  QTimer poll;
  // The first tick that sees the request still held records whether the window is visible, then
  // lets the response go.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (asked == 0 || release) return;
    shownWhileHeld = box.window->isVisible();
    release = true;
  });
  poll.start(5);
  // Pumps events for up to 1000 × 10 ms = 10 s, until the held bulletin has filled in the address.
  for (int i = 0; i < 1000 && box.window->RainbowBaseAddress().empty(); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Set again here in case the poll never ran, so the handler thread does not keep sleeping after
  // the test.
  release = true;
  EXPECT_TRUE(shownWhileHeld);
  EXPECT_EQ(box.window->RainbowBaseAddress(), "http://rb.test/held?u=");
}

TEST_F(CheckForUpdateTest, CancelReadsNoNotes) {
  m_version = QStringLiteral("4.3");
  m_box.desktop.nextAnswers = {Desktop::Answer::Cancel};
  EXPECT_FALSE(Check());
  ASSERT_EQ(m_box.desktop.messages.size(), 1u);
  const auto& m = m_box.desktop.messages[0];
  EXPECT_EQ(m.text, QStringLiteral("澜舟影视盒升级到V4.3了！O(∩_∩)O"));
  EXPECT_EQ(m.title, QStringLiteral("升级吗"));
  EXPECT_EQ(m.icon, Desktop::Icon::None);
  EXPECT_EQ(m.buttons, Desktop::Buttons::OkCancel);
  // After Cancel, neither notes page is requested.
  EXPECT_EQ(Requests(), std::vector<std::string>{"/bb1.html"});
}

TEST_F(CheckForUpdateTest, ConsentReadsBothNotesPagesAndStoresTheModuleState) {
  // 4.21 is taken as newer than 4.2; with no Cancel queued, the check goes on to fetch both notes
  // pages.
  m_version = QStringLiteral("4.21");
  const std::optional<UpdateModuleState> module = Check();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"/bb1.html", kVersionNotesPath, kReleaseNotesPath}));
  ASSERT_TRUE(module);
  // The percent escapes in the served pages come back decoded in the stored texts.
  EXPECT_EQ(ToQString(module->UpdateVersionText), QStringLiteral("42丨lanzhoubox丨http://127.0.0.1:1/x丨c2ln"));
  EXPECT_EQ(ToQString(module->UpdateNotesText), QStringLiteral("notes 更新"));
  // The current build is the first field of the version record.
  EXPECT_EQ(module->UpdateCurrentBuild, "42");
  EXPECT_EQ(ToQString(module->UpdateTitle), QStringLiteral("自动更新模块测试"));
  // Build 42 against 42: the window closed at once, nothing started.
  EXPECT_EQ(module->UpdateAvailable, 0);
  EXPECT_TRUE(m_box.desktop.started.isEmpty());
  EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(CheckForUpdateTest, UnreadableBulletinDoesNothing) {
  // With the server stopped the bulletin cannot be fetched, so the address stays empty and no
  // prompt appears.
  m_server.Stop();
  EXPECT_FALSE(Check());
  EXPECT_EQ(m_box.window->RainbowBaseAddress(), "");
  EXPECT_TRUE(m_box.desktop.messages.empty());
}

}  // namespace
}  // namespace lz
