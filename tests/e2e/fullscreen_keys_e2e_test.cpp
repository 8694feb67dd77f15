// A video playing in the box, in the real browser engine: the real MainWindow
// with its browser views, the box's own site (--local-only) on a free port,
// and a 60 s clip made with ffmpeg and served on loopback. 播放 → "播 放"
// leaves the keyboard focus on the page; the player's keys act on the video
// and say what they did; F and a double-click on the picture take the whole
// screen (the window goes fullscreen, the view fills it, the other controls
// step aside) and Esc or another double-click bring everything back. The
// rainbow window's player fits its window.
//
// With LZ_SCREENSHOT_DIR set, pictures of the main window at 800 and 1280 px,
// of fullscreen with a key's note and of the rainbow window are saved there.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <cstdlib>
#include <memory>

#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "playback/PlayRequest.h"
#include "playback/gui/RainbowMode.h"
#include "playback/gui/RainbowPlayerWindow.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainWindowFixture.h"
#include "support/SiteProcess.h"
#include "support/X11Windows.h"
#include "ui/PlayChoiceDialog.h"

namespace lz {
namespace {

// GTEST_SKIP inside the macro returns from the function it is used in, so using it at the top of
// SetUp skips every test of the fixture before any server or window is made.
#define NEEDS_DISPLAY() \
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)"

// Blocks until the page's script returns or 10 s pass, and hands back the script's value converted
// to a QVariant.
QVariant Eval(QWebEngineView* view, const QString& script) {
  return QtDocumentAccess::RunScriptAndWait(view, script, 10000);
}

// Wraps the condition in "!!(…)" so that any JavaScript value becomes a boolean, then re-runs it
// until it is true or the time runs out; each poll is a fresh script run allowed up to 10 s of its
// own.
bool WaitTrue(QWebEngineView* view, const QString& condition, int timeoutMs = 30000) {
  return QTest::qWaitFor([&] { return Eval(view, "!!(" + condition + ")").toBool(); }, timeoutMs);
}

// One-line JSON snapshot of the player, its fullscreen element, key note, focus and status, used
// only in failure messages; without a #player it returns the address plus " (no video)", and the
// `||{}` guards give undefined fields when #keytip or #status are absent.
QString Describe(QWebEngineView* view) {
  return Eval(view,
              "(function(){var v=document.getElementById('player');if(!v)return location.href+' (no video)';"
              "var f=document.fullscreenElement;return JSON.stringify({url:location.href,t:v.currentTime,d:v.duration,"
              "paused:v.paused,vol:v.volume,muted:v.muted,rs:v.readyState,full:f?(f.id||f.tagName):null,"
              "tip:(document.getElementById('keytip')||{}).textContent,active:document.activeElement&&document.activeElement.tagName,"
              "status:(document.getElementById('status')||{}).textContent});})()")
      .toString();
}

// Formats a rectangle for failure messages, e.g. QRect(0,0,1024,768) becomes "0,0 1024x768".
std::string R(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Does nothing unless LZ_SCREENSHOT_DIR is set; it grabs the screen area under the widget from the
// root window (id 0), so whatever is on screen there, the engine's drawing included, is saved.
void Shot(QWidget& w, const QString& name) {
  const QByteArray dir = qgetenv("LZ_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  QTest::qWait(400);  // the engine's next frame
  const QPoint at = w.mapToGlobal(QPoint(0, 0));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0, at.x(), at.y(), w.width(), w.height()).save(QString::fromLocal8Bit(dir) + "/" + name);
}

// One clip is made for the whole suite; each test gets a fresh site process, clip server and main
// window.
class FullscreenAndKeys : public ::testing::Test {
 protected:
  // ffmpeg makes a 60 s, 320x240, 10 fps test picture with a 440 Hz tone as VP8/Opus webm, with a
  // keyframe every 20 frames (2 s); a failure is only recorded in s_made so that SetUp of each
  // test reports it.
  static void SetUpTestSuite() {
    s_clips = new QTemporaryDir;
    // The command changes into the temporary folder first, so clip.webm is written there; the path
    // is wrapped in single quotes.
    const std::string script =
        "cd '" + s_clips->path().toStdString() +
        "' && ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
        "-f lavfi -i testsrc=size=320x240:rate=10:duration=60 -f lavfi -i sine=frequency=440:duration=60 "
        "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 80k -g 20 -c:a libopus -b:a 16k clip.webm";
    s_made = std::system(script.c_str()) == 0;
  }
  // Deleting the QTemporaryDir removes the folder and the clip with it.
  static void TearDownTestSuite() {
    delete s_clips;
    s_clips = nullptr;
  }

  // Order matters: the site and the clip server must be up before the main window, whose services
  // callback points its endpoints at the site; the window is then shown and made active so that
  // the key clicks of the tests reach it.
  void SetUp() override {
    NEEDS_DISPLAY();
    ASSERT_TRUE(s_made) << "ffmpeg could not make the clip";
    m_site = std::make_unique<test::SiteProcess>();
    ASSERT_TRUE(m_site->Running()) << "the site did not start";
    // Serves the clip folder under /clips with the webm type, so Link() resolves to
    // <base>/clips/clip.webm.
    m_files = std::make_unique<LoopbackServer>([](httplib::Server& server) {
      server.set_file_extension_and_mimetype_mapping("webm", "video/webm");
      server.set_mount_point("/clips", s_clips->path().toStdString());
    });
    ASSERT_GT(m_files->Port(), 0);
    // The real QtPageView factory makes every view a real engine view, which Page() relies on when
    // it casts.
    m_box = std::make_unique<MainWindowFixture>([this](MainWindowServices& s) {
      s.makeView = QtPageView::Factory();
      m_site->UseAsEndpoints();
    });
    m_box->window->SetRainbowBaseAddress(FromQString(QString::fromLatin1(m_site->Base() + "/frank.php?vod=")));
    m_box->window->resize(1021, 680);
    m_box->window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_box->window.get()));
    m_box->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_box->window.get()));
  }
  // Reverse of SetUp: the window and its pages go first, while the servers they load from are
  // still running.
  void TearDown() override {
    m_box.reset();
    m_files.reset();
    m_site.reset();
  }

  std::string Link() const { return m_files->Base() + "/clips/clip.webm"; }
  // The static_cast is valid only because SetUp installed QtPageView::Factory for the window's
  // views.
  QWebEngineView* Page() { return static_cast<QtPageView&>(m_box->window->View(ViewId::互联网浏览器A)).WebView(); }
  // Key events are sent to the view's focus proxy when there is one, and to the view itself
  // otherwise.
  QWidget* Keys() { return Page()->focusProxy() ? Page()->focusProxy() : Page(); }

  // Double-clicks the middle of the video.
  void DoubleClickVideo() {
    // Takes the player's box from the page: its horizontal middle and one third down from its top,
    // in page coordinates.
    const QJsonObject r = QJsonDocument::fromJson(Eval(Page(),
                                                       "(function(){var b=document.getElementById('player')"
                                                       ".getBoundingClientRect();return JSON.stringify({x:b.left+b.width/2,"
                                                       "y:b.top+b.height/3});})()")
                                                      .toString()
                                                      .toUtf8())
                              .object();
    // A real double-click, through the X server.
    const QPoint at = Page()->mapTo(Page()->window(), QPoint(int(r["x"].toDouble()), int(r["y"].toDouble())));
    // Maps that point into the top-level window and has xdotool move there relative to the window
    // id, then click button 1 twice with 60 ms between clicks.
    test::RunTool("xdotool", {"mousemove", "--window", QString::number(Page()->window()->winId()),
                              QString::number(at.x()), QString::number(at.y()), "click", "--repeat", "2", "--delay",
                              "60", "1"});
  }

  static QTemporaryDir* s_clips;
  static bool s_made;
  std::unique_ptr<test::SiteProcess> m_site;
  std::unique_ptr<LoopbackServer> m_files;
  std::unique_ptr<MainWindowFixture> m_box;
};

// Suite-wide state shared by SetUpTestSuite, SetUp and TearDownTestSuite.
QTemporaryDir* FullscreenAndKeys::s_clips = nullptr;
bool FullscreenAndKeys::s_made = false;

TEST_F(FullscreenAndKeys, KeysFullscreenAndDoubleClickOnAPlayingVideo) {
  MainWindow& w = *m_box->window;
  // The fake clipboard holds the clip's address, which 播放 is expected to read.
  m_box->clipboard.text = FromQString(QString::fromStdString(Link()));
  // 播放 with the mouse, then "播 放" in the dialog.
  MainWindowFixture::WhenDialogOpen([&] {
    ASSERT_NE(w.ActivePlayChoiceDialog(), nullptr);
    QTest::mouseClick(w.ActivePlayChoiceDialog()->播放1(), Qt::LeftButton);
  });
  QTest::mouseClick(w.播放(), Qt::LeftButton);
  QWebEngineView* page = Page();
  // Up to 120 s for the first play: not paused, readyState ≥ 3, past 0.5 s, and a duration over 50
  // s, which the 60 s clip meets.
  ASSERT_TRUE(WaitTrue(page, "(function(){var v=document.getElementById('player');"
                             "return v&&!v.paused&&v.readyState>=3&&v.currentTime>0.5&&v.duration>50;})()",
                       120000))
      << Describe(page).toStdString();
  // The keys go to the page, not to 播放.
  EXPECT_TRUE(page->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                                 : std::string("no focus"));
  // After the dialog, the focus must not stay on the 播放 button, or the keys below would go to the
  // button instead of the player.
  EXPECT_FALSE(w.播放()->hasFocus());

  // The key table: from where the video stands (a time or a volume set
  // first, -1: as it is), a key, and what the video and the note say after.
  struct Row {
    // The key pressed, with the modifiers below.
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    // Time in seconds set before the key; -1 leaves the time as it is.
    double from;
    // Volume set before the key; -1 leaves it as it is.
    double volume;
    // JavaScript condition on v that must hold after the key.
    const char* expect;
    // Exact text #keytip must show afterwards.
    const char* note;
  };
  // Traced: Right at 20 s gives 25, Shift+Right at 20 gives 50, Shift+Left at 40 gives 10, Left at
  // 3 stops at 0 instead of -2, Down at volume 0.5 gives 0.4, and Up at 1 stays at 1; the two M
  // rows toggle mute and back, and the last Space resumes what the first one paused.
  const Row rows[] = {
      {Qt::Key_Space, Qt::NoModifier, -1, -1, "v.paused", "暂停"},
      {Qt::Key_Right, Qt::NoModifier, 20, -1, "Math.abs(v.currentTime-25)<0.3", "快进 5 秒"},
      {Qt::Key_Left, Qt::NoModifier, 20, -1, "Math.abs(v.currentTime-15)<0.3", "快退 5 秒"},
      {Qt::Key_Right, Qt::ShiftModifier, 20, -1, "Math.abs(v.currentTime-50)<0.3", "快进 30 秒"},
      {Qt::Key_Left, Qt::ShiftModifier, 40, -1, "Math.abs(v.currentTime-10)<0.3", "快退 30 秒"},
      {Qt::Key_Left, Qt::NoModifier, 3, -1, "v.currentTime<0.3", "快退 5 秒"},
      {Qt::Key_Down, Qt::NoModifier, -1, 0.5, "Math.abs(v.volume-0.4)<0.01", "音量 40%"},
      {Qt::Key_Up, Qt::NoModifier, -1, 0.5, "Math.abs(v.volume-0.6)<0.01", "音量 60%"},
      {Qt::Key_Up, Qt::NoModifier, -1, 1, "v.volume===1", "音量 100%"},
      {Qt::Key_M, Qt::NoModifier, -1, -1, "v.muted", "已静音"},
      {Qt::Key_M, Qt::NoModifier, -1, -1, "!v.muted", "取消静音"},
      {Qt::Key_Space, Qt::NoModifier, -1, -1, "!v.paused", "播放"},
  };
  // Prefix that binds v to the player in every script below.
  const QString v = "var v=document.getElementById('player');";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.note);
    // The seek is awaited (not seeking, within 0.3 s of the target) before the key, so the key's
    // step is measured from a settled time.
    if (r.from >= 0) {
      Eval(page, v + QStringLiteral("v.currentTime=%1;").arg(r.from));
      ASSERT_TRUE(WaitTrue(page, QStringLiteral("(function(){%1return !v.seeking&&Math.abs(v.currentTime-%2)<0.3;})()")
                                     .arg(v)
                                     .arg(r.from)))
          << Describe(page).toStdString();
    }
    // Volume is set without waiting, as the assignment takes effect at once.
    if (r.volume >= 0) Eval(page, v + QStringLiteral("v.volume=%1;").arg(r.volume));
    QTest::keyClick(Keys(), r.key, r.mods);
    EXPECT_TRUE(WaitTrue(page, "(function(){" + v + "return " + r.expect + ";})()", 10000))
        << Describe(page).toStdString();
    // The note is compared exactly, so its wording and spacing are part of the contract.
    EXPECT_EQ(Eval(page, "document.getElementById('keytip').textContent").toString(), QString::fromUtf8(r.note)) << Describe(page).toStdString();
  }

  // One more volume step, so the next screenshot shows a key note on screen.
  QTest::keyClick(Keys(), Qt::Key_Down);
  Shot(w, "key-note.png");
  // F: the whole screen, the other controls aside.
  const QRect normal = page->geometry();
  const QRect window = w.geometry();
  const QRect screen = w.screen()->geometry();
  // F must do two things: make #player the page's fullscreen element and make the window cover the
  // whole screen.
  QTest::keyClick(Keys(), Qt::Key_F);
  ASSERT_TRUE(WaitTrue(page, "document.fullscreenElement&&document.fullscreenElement.id==='player'", 10000))
      << Describe(page).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isFullScreen() && w.geometry() == screen; }, 10000))
      << w.isFullScreen() << " " << R(w.geometry()) << " " << R(screen) << " " << R(page->geometry());
  // In fullscreen, the view fills the whole window and 播放 and 地址 are hidden.
  EXPECT_EQ(page->geometry(), w.rect());
  EXPECT_FALSE(w.播放()->isVisible());
  EXPECT_FALSE(w.地址()->isVisible());
  // The page's own viewport must also have reached the screen width, not just the widget.
  EXPECT_TRUE(WaitTrue(page, "innerWidth===" + QString::number(screen.width()), 10000)) << Describe(page).toStdString();
  Shot(w, "fullscreen-by-f.png");
  // Esc: all back as it was.
  QTest::keyClick(Keys(), Qt::Key_Escape);
  // Leaving fullscreen in the page must also bring back the window's size and the view's place.
  ASSERT_TRUE(WaitTrue(page, "!document.fullscreenElement", 10000)) << Describe(page).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isFullScreen() && w.geometry() == window; }, 10000))
      << w.isFullScreen() << " " << R(w.geometry()) << " " << R(window);
  EXPECT_EQ(page->geometry(), normal);
  EXPECT_TRUE(w.播放()->isVisible());
  EXPECT_TRUE(w.地址()->isVisible());

  // A double-click on the picture enters, another leaves; Esc leaves too.
  for (const bool byEsc : {false, true}) {
    // First pass: a double-click enters and another leaves; second pass: a double-click enters and
    // Esc leaves.
    SCOPED_TRACE(byEsc ? "Esc" : "double-click");
    DoubleClickVideo();
    ASSERT_TRUE(WaitTrue(page, "document.fullscreenElement&&document.fullscreenElement.id==='player'", 10000))
        << Describe(page).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isFullScreen() && page->geometry() == w.rect(); }, 10000));
    // The view reaches the full screen size, and the video keeps playing through the change.
    EXPECT_EQ(page->size(), screen.size());
    EXPECT_TRUE(WaitTrue(page, "(function(){" + v + "return !v.paused;})()", 10000)) << Describe(page).toStdString();
    if (!byEsc) Shot(w, "fullscreen.png");
    if (byEsc)
      QTest::keyClick(Keys(), Qt::Key_Escape);
    else
      DoubleClickVideo();
    // Both ways out must restore the page, the window state and the view's geometry from before.
    ASSERT_TRUE(WaitTrue(page, "!document.fullscreenElement", 10000)) << Describe(page).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isFullScreen() && page->geometry() == normal; }, 10000));
    EXPECT_TRUE(w.播放()->isVisible());
  }
  // 返回首页 is in sight while the video plays.
  EXPECT_TRUE(w.返回首页()->isVisible());

  // Sizes 800x600 and 1280x800 serve only the screenshots; nothing is asserted about them.
  for (const int width : {800, 1280}) {
    w.resize(width, width == 800 ? 600 : 800);
    QTest::qWait(300);
    Shot(w, QStringLiteral("main-window-%1.png").arg(width));
  }
}

TEST_F(FullscreenAndKeys, RainbowPlayerFitsAndTakesTheKeys) {
  MainWindow& w = *m_box->window;
  // The test owns the returned window and deletes it at the end.
  RainbowPlayerWindow* rainbow = OpenRainbowPlayerWindow(w, MakePlayRequest(FromQString(QString::fromStdString(Link()))));
  ASSERT_NE(rainbow, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rainbow));
  rainbow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(rainbow));
  // The rainbow window opens at 1021x639, while the main window was resized to 1021x680 in SetUp.
  EXPECT_EQ(rainbow->size(), QSize(1021, 639));
  // The rainbow window's 彩虹播放 view is a QtPageView here too, so its engine widget can be reached.
  QWebEngineView* page = static_cast<QtPageView&>(rainbow->彩虹播放()).WebView();
  ASSERT_TRUE(WaitTrue(page, "(function(){var v=document.getElementById('player');"
                             "return v&&!v.paused&&v.readyState>=3&&v.currentTime>0.5;})()",
                       120000))
      << Describe(page).toStdString();
  // The view and the player's full box, bottom controls included, must lie inside the window and
  // the viewport.
  EXPECT_TRUE(rainbow->rect().contains(page->geometry()));
  // The whole player, its controls at the bottom included, is in sight.
  EXPECT_TRUE(WaitTrue(page, "(function(){var b=document.getElementById('player').getBoundingClientRect();"
                             "return b.height>100&&b.bottom<=innerHeight&&b.right<=innerWidth;})()",
                       10000))
      << Describe(page).toStdString();
  // Here the keys go straight to the focus proxy, which this window's view is expected to have.
  EXPECT_TRUE(page->hasFocus());
  QTest::keyClick(page->focusProxy(), Qt::Key_Space);
  EXPECT_TRUE(WaitTrue(page, "document.getElementById('player').paused", 10000)) << Describe(page).toStdString();
  Shot(*rainbow, "rainbow-window.png");
  // Fullscreen here too, and back.
  const QRect place = page->geometry();
  QTest::keyClick(page->focusProxy(), Qt::Key_F);
  ASSERT_TRUE(WaitTrue(page, "document.fullscreenElement&&document.fullscreenElement.id==='player'", 10000))
      << Describe(page).toStdString();
  // As in the main window, F makes the rainbow window fullscreen with the view filling it, and Esc
  // restores the view's earlier geometry.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rainbow->isFullScreen() && page->geometry() == rainbow->rect(); }, 10000));
  EXPECT_EQ(page->size(), rainbow->screen()->geometry().size());
  QTest::keyClick(page->focusProxy(), Qt::Key_Escape);
  ASSERT_TRUE(WaitTrue(page, "!document.fullscreenElement", 10000)) << Describe(page).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rainbow->isFullScreen() && page->geometry() == place; }, 10000))
      << R(page->geometry()) << " " << R(place);
  // Closes the window that OpenRainbowPlayerWindow handed over.
  delete rainbow;
}

}  // namespace
}  // namespace lz
