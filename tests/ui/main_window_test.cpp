// MainWindow's form, creation, layout, window and tray events, the address
// box's focus behaviour, the tray commands, 置顶 and the navigation buttons.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "channels/gui/NavigationButtons.h"
#include "history/HistoryFilePath.h"
#include "platform/SqliteHistoryStore.h"
#include "playback/gui/PlayDispatch.h"
#include "support/MainWindowFixture.h"
#include "ui/PlayChoiceDialog.h"
#include "ui/TrayCommands.h"
#include "ui/ViewId.h"

namespace lz {
namespace {

template <typename T>
T* Find(MainWindow& w, const char* name) {
  return w.findChild<T*>(QString::fromUtf8(name));
}

// Checks the designed state of every named control once the fixture has built the window and
// finished startup. Sizes, captions and hidden flags are compared exactly, so moving or renaming
// any control breaks this test first.
TEST(MainWindowForm, ControlsHaveTheirDesignedNameGeometryTextAndVisibility) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("澜舟影视盒-v4.2增强版"));
  EXPECT_FALSE(w.windowIcon().isNull());
  // Six icon sizes are present only after the first-frame steps have run; before them the list is
  // empty (see the not-shown creation test).
  EXPECT_EQ(w.windowIcon().availableSizes().size(), 6);

  // One row per push button: the object name it is found by, its geometry at the designed size,
  // its caption and whether it starts hidden. 返回首页 and 监控 both sit at x 624; 返回首页 starts hidden,
  // and the NavigationButtons test shows how the two take turns in that place.
  struct Button {
    const char* name;
    QRect rect;
    const char* caption;
    bool hidden;
  };
  for (const Button& b :
       {Button{"返回首页", {624, 616, 64, 26}, "返回首页", true}, Button{"BT", {912, 616, 62, 26}, "B T", false},
        Button{"播放列表按钮", {840, 616, 62, 26}, "播放列表", false},
        Button{"置顶", {696, 616, 62, 26}, "置顶关", false}, Button{"随机", {480, 616, 62, 26}, "随机", false},
        Button{"tv", {768, 616, 62, 26}, "电视直播", true}, Button{"电影搜索", {552, 616, 62, 26}, "电影搜索", false},
        Button{"留言1", {976, 616, 62, 24}, "留言", true}, Button{"监控", {624, 616, 62, 26}, "监控开", false},
        Button{"播放", {408, 616, 62, 26}, "播放", false}}) {
    // Only this loop checks for null; the single lookups below dereference the result directly, so
    // a renamed widget there crashes the run instead of failing one expectation.
    auto* button = Find<QPushButton>(w, b.name);
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->geometry(), b.rect) << b.name;
    EXPECT_EQ(button->text(), QString::fromUtf8(b.caption)) << b.name;
    EXPECT_EQ(button->isHidden(), b.hidden) << b.name;
  }

  auto* combo3 = Find<QComboBox>(w, "组合框3");
  EXPECT_EQ(combo3->geometry(), QRect(48, 536, 1008, 20));
  EXPECT_TRUE(combo3->isEditable());
  EXPECT_TRUE(combo3->isHidden());
  // The trailing spaces are part of the expected text and must match exactly, as in 组合框1 below.
  EXPECT_EQ(combo3->currentText(), QStringLiteral("多视频请点击我获取播放列表……     "));

  auto* combo2 = Find<QComboBox>(w, "组合框2");
  EXPECT_EQ(combo2->geometry(), QRect(928, 608, 88, 26));
  EXPECT_FALSE(combo2->isEditable());
  QStringList items;
  for (int i = 0; i < combo2->count(); ++i) items << combo2->itemText(i);
  // Order matters, and the third item keeps its trailing space.
  EXPECT_EQ(items,
            QStringList({"电视直播", "彩虹模式", "爱奇艺 ", "凤凰视频", "酷狗音乐", "在线电台", "留言", "随机"}));
  EXPECT_EQ(combo2->currentIndex(), 0);

  auto* combo1 = Find<QComboBox>(w, "组合框1");
  EXPECT_EQ(combo1->geometry(), QRect(0, 592, 1008, 20));
  EXPECT_TRUE(combo1->isEditable());
  EXPECT_FALSE(combo1->isHidden());
  EXPECT_EQ(combo1->currentText(), QStringLiteral("BT播放列表……     "));

  auto* label = Find<QLabel>(w, "标签1");
  EXPECT_EQ(label->geometry(), QRect(416, 568, 384, 24));
  EXPECT_TRUE(label->isHidden());
  EXPECT_EQ(label->text(), QStringLiteral("第一次缓冲时间要20秒，请耐心等待  \"遇302错误时点击播放切换 \""));

  EXPECT_EQ(Find<QLineEdit>(w, "复制2")->geometry(), QRect(856, 224, 88, 32));
  EXPECT_TRUE(Find<QLineEdit>(w, "复制2")->isHidden());
  EXPECT_EQ(Find<QLineEdit>(w, "复制1")->geometry(), QRect(856, 160, 88, 32));
  EXPECT_TRUE(Find<QLineEdit>(w, "复制1")->isHidden());
  // Only the interval is checked here; whether 时钟2 is running depends on the first frame (see the
  // creation tests).
  EXPECT_EQ(Find<QTimer>(w, "时钟2")->interval(), 100);

  auto* address = Find<QLineEdit>(w, "地址");
  EXPECT_EQ(address->geometry(), QRect(16, 616, 384, 26));
  EXPECT_FALSE(address->isHidden());
  EXPECT_EQ(address->font().pixelSize(), 12);
  EXPECT_EQ(address->text(), QStringLiteral("在这里添加视频地址，支持http、ftp、ed2k、thunder、magnet开头的链接"));

  // Page views are not found with findChild but through the fixture by ViewId, and their geometry
  // and visibility are read from the recorded page view.
  struct View {
    ViewId id;
    PageViewKind kind;
    QRect rect;
    bool visible;
  };
  for (const View& v : {View{ViewId::QQ网络电视, PageViewKind::HtmlView, {8, 8, 248, 144}, true},
                        View{ViewId::互联网浏览器B, PageViewKind::Browser, {816, -16, 88, 24}, false},
                        View{ViewId::网络电视1, PageViewKind::HtmlView, {0, 464, 288, 120}, false},
                        View{ViewId::网络电视, PageViewKind::HtmlView, {304, 152, 248, 144}, true}}) {
    RecordingPageView& view = f.view(v.id);
    EXPECT_EQ(view.Kind(), v.kind) << view.Name().toStdString();
    EXPECT_EQ(view.Geometry(), v.rect) << view.Name().toStdString();
    EXPECT_EQ(view.IsVisible(), v.visible) << view.Name().toStdString();
  }
  // 互联网浏览器A gets no designed rectangle here because the layout places it (see At1021x680).
  EXPECT_TRUE(f.view(ViewId::互联网浏览器A).IsVisible());
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Kind(), PageViewKind::Browser);
  EXPECT_TRUE(f.view(ViewId::QQ网络电视).Address().empty());
  EXPECT_EQ(f.view(ViewId::网络电视).Address(), "http://portal.test/");

  QStringList menu;
  // Separators are recorded as "-" so the expected list also fixes where the separator sits.
  for (QAction* a : w.菜单()->actions()) menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(menu, QStringList({"关于软件", "使用说明", "-", "升级链接", "关闭软件"}));
  EXPECT_EQ(w.菜单()->objectName(), QStringLiteral("菜单"));
}

// The fixture's lambda edits the services before the window is built, and each hook appends its
// step name, so the order of the list is the order the window called them.
TEST(MainWindowCreation, RunsItsStepsInOrder) {
  QStringList steps;
  MemoryHistoryStore* history = nullptr;
  ScriptedDesktop* desktop = nullptr;
  MainWindowFixture f([&](MainWindowServices& s) {
    // The casts assume the fixture's default history and desktop services are these recording
    // types; the hooks read them while the window is still being built.
    history = static_cast<MemoryHistoryStore*>(s.history);
    desktop = static_cast<ScriptedDesktop*>(s.desktop);
    // At skin time the 监控 caption is already set, but the tray icon, the desktop shortcut and the
    // history file must not exist yet.
    s.attachSkin = [&](QWidget& w) {
      auto* mw = qobject_cast<MainWindow*>(&w);
      ASSERT_NE(mw, nullptr);
      steps << "skin";
      EXPECT_EQ(mw->监控()->text(), QStringLiteral("监控开"));
      // What the first frame does not show comes after it.
      EXPECT_TRUE(mw->trayIcon()->icon().isNull());
      EXPECT_TRUE(desktop->shortcuts.empty());
      EXPECT_EQ(history->openCount, 0);
    };
    // The site is waited for once, before the first page is loaded.
    auto made = std::make_shared<std::vector<PageView*>>();
    // The previous factory is captured by value as make, so the wrapper calls the default rather
    // than itself. The shared vector lets every copy of the wrapper and waitForSite see the same
    // list of created views.
    s.makeView = [make = s.makeView, made](const QString& name, PageViewKind kind, QWidget* parent) {
      auto v = make(name, kind, parent);
      made->push_back(v.get());
      return v;
    };
    // Every view made so far must have no loads yet: the wait for the site has to come before any
    // page is loaded.
    s.waitForSite = [&steps, made] {
      steps << "site";
      for (PageView* v : *made)
        EXPECT_TRUE(static_cast<RecordingPageView*>(v)->Loads().isEmpty()) << v->Name().toStdString();
    };
    // By the update check the tray icon and one shortcut exist, but the history file is still
    // unopened, so history opens after this step.
    s.checkForUpdate = [&](MainWindow& mw) {
      steps << "update";
      EXPECT_EQ(mw.trayIcon()->toolTip(), QStringLiteral("澜舟影视盒V4.2增强版"));
      EXPECT_FALSE(mw.trayIcon()->icon().isNull());
      EXPECT_EQ(desktop->shortcuts.size(), 1u);
      EXPECT_EQ(history->openCount, 0);
    };
  });
  // Expected order is site, then skin, then update; the history open follows, as the count of 1
  // below shows.
  EXPECT_EQ(steps, QStringList({"site", "skin", "update"}));
  EXPECT_TRUE(f.window->acceptDrops());
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList({"http://site.test"}));
  ASSERT_EQ(f.desktop.shortcuts.size(), 1u);
  EXPECT_EQ(f.desktop.shortcuts[0].name, QStringLiteral("澜舟影视盒"));
  EXPECT_EQ(f.desktop.shortcuts[0].target, QStringLiteral("/opt/lanzhoubox/lanzhoubox"));
  EXPECT_FALSE(f.desktop.shortcuts[0].iconPath.isEmpty());
  EXPECT_EQ(f.history.openCount, 1);
  // The history path is derived from the program directory, and the window reports the same path
  // it opened.
  EXPECT_EQ(f.history.openPath, HistoryFilePath(QStringLiteral("/opt/lanzhoubox")));
  EXPECT_EQ(f.window->HistoryFile(), f.history.openPath);
}

// Built with finishStartup false and never shown. After 20 ms only the site load into 互联网浏览器A has
// happened; the icons, tray, shortcut, update check, history open, 时钟2 and the portal load all
// wait for the first frame.
TEST(MainWindowCreation, TrayShortcutUpdateCheckAndHistoryWaitForTheFirstFrame) {
  MainWindowFixture f({}, /*stopMonitorTimer=*/false, /*finishStartup=*/false);
  QTest::qWait(20);
  EXPECT_TRUE(f.window->windowIcon().availableSizes().isEmpty());
  EXPECT_TRUE(f.window->trayIcon()->icon().isNull());
  EXPECT_TRUE(f.desktop.shortcuts.empty());
  EXPECT_EQ(f.updateChecks, 0);
  EXPECT_EQ(f.history.openCount, 0);
  EXPECT_FALSE(f.window->时钟2()->isActive());
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList({"http://site.test"}));
  EXPECT_TRUE(f.view(ViewId::网络电视).Loads().isEmpty());

  f.window->show();
  // QTRY_COMPARE keeps the event loop running until the history count reaches 1, because the
  // first-frame steps run from events after show.
  QTRY_COMPARE(f.history.openCount, 1);
  EXPECT_EQ(f.view(ViewId::网络电视).Loads(), QStringList({"http://portal.test/"}));
  EXPECT_EQ(f.window->windowIcon().availableSizes().size(), 6);
  EXPECT_FALSE(f.window->trayIcon()->icon().isNull());
  EXPECT_EQ(f.desktop.shortcuts.size(), 1u);
  EXPECT_EQ(f.updateChecks, 1);
  EXPECT_TRUE(f.window->时钟2()->isActive());
  // Once only.
  f.window->hide();
  f.window->show();
  // Gives a second show time to repeat the steps; every count staying at 1 shows they ran once.
  QTest::qWait(50);
  EXPECT_EQ(f.history.openCount, 1);
  EXPECT_EQ(f.updateChecks, 1);
  EXPECT_EQ(f.desktop.shortcuts.size(), 1u);
  EXPECT_EQ(f.view(ViewId::网络电视).Loads().size(), 1);
}

TEST(MainWindowCreation, HiddenWindowGetsItsStartupStepsAndAnEarlyPlayIsRecorded) {
  {
    // stopMonitorTimer true and never shown: the startup steps still run on their own; the 5000 ms
    // timeout bounds how long the test waits for them.
    MainWindowFixture f({}, true, /*finishStartup=*/false);
    QTRY_COMPARE_WITH_TIMEOUT(f.updateChecks, 1, 5000);
    EXPECT_EQ(f.history.openCount, 1);
  }
  // A link played before the first frame (from the command line) opens the
  // history file itself and lands in it.
  MainWindowFixture f({}, true, /*finishStartup=*/false);
  // PlayLink plays the clipboard text. Played before startup finished, it opens the history file
  // itself and adds one record, and FinishStartup then does not open it again.
  f.clipboard.text = "http://v.test/a.mp4";
  PlayLink(*f.window);
  EXPECT_EQ(f.history.openCount, 1);
  EXPECT_EQ(f.history.RecordsAt(f.window->HistoryFile()).size(), 1u);
  f.window->FinishStartup();
  EXPECT_EQ(f.history.openCount, 1);

  // A portal code played before the first frame keeps its page in 网络电视.
  MainWindowFixture g({}, true, /*finishStartup=*/false);
  // An eleven-letter code loads as portal address plus code plus ".html". FinishStartup afterwards
  // must not replace it with the portal home page that a plain first frame loads.
  g.clipboard.text = "abcdefghijk";
  PlayLink(*g.window);
  const QStringList loads({"http://portal.test/abcdefghijk.html"});
  EXPECT_EQ(g.view(ViewId::网络电视).Loads(), loads);
  g.window->FinishStartup();
  EXPECT_EQ(g.view(ViewId::网络电视).Loads(), loads);
}

TEST(MainWindowCreation, ForeignHistoryFileIsKeptAndTheUserIsToldOnceWhereHistoryGoes) {
  QTemporaryDir home, program;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
  // Begins with the SQLite header text and is padded with 4096 filler bytes, so the file already
  // exists but cannot be used as this store's history.
  const QByteArray foreign = QByteArray("SQLite format 3").append(4096, 'x');
  const QString usual = program.filePath(QStringLiteral("bflb.vdb"));
  {
    QFile f(usual);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(foreign);
  }
  // A real SqliteHistoryStore replaces the memory store, and the program directory is pointed at
  // the temporary folder so the usual path is the file written above.
  SqliteHistoryStore store;
  MainWindowFixture f([&](MainWindowServices& s) {
    s.history = &store;
    static_cast<ScriptedDesktop*>(s.desktop)->programDirectory = program.path();
  });
  // Told once the window's loop runs, not in the middle of its creation.
  EXPECT_TRUE(f.desktop.messages.empty());
  // The warning is delivered from the event loop; 20 ms of waiting lets it arrive, and it must
  // name both the foreign path and the path the window used instead.
  QTest::qWait(20);
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  EXPECT_EQ(f.desktop.messages[0].icon, Desktop::Icon::Warning);
  EXPECT_TRUE(f.desktop.messages[0].text.contains(usual));
  EXPECT_TRUE(f.desktop.messages[0].text.contains(f.window->HistoryFile()));
  EXPECT_NE(f.window->HistoryFile(), usual);

  // Plays are recorded in the other file; the foreign one stays as it was.
  f.clipboard.text = "http://v.test/a.mp4";
  // Two plays give two records in the other file and no second warning; the foreign file's bytes
  // stay unchanged.
  PlayLink(*f.window);
  PlayLink(*f.window);
  QTest::qWait(20);
  EXPECT_EQ(store.RecordCount(), 2);
  EXPECT_EQ(f.desktop.messages.size(), 1u);
  QFile kept(usual);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), foreign);
  qunsetenv("XDG_DATA_HOME");
}

TEST(MainWindowLayout, At1021x680) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  // Worked numbers for 1021 x 680: browser width 1021-12 = 1009 and height 680-82 = 598; the row
  // sits at 598+22 = 620; 播放 starts at trunc(1021 x 0.4) = 408; button widths are trunc(1021 x
  // 0.061) = 62, and 留言1 gets trunc(1021 x 0.033) = 33.
  w.LayoutFor(1021, 680);
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Geometry(), QRect(-1, -1, 1009, 598));
  EXPECT_EQ(w.组合框1()->geometry(), QRect(10, 599, 995, 20));
  EXPECT_EQ(w.组合框3()->geometry(), QRect(10, 599, 995, 20));
  EXPECT_EQ(w.地址()->geometry(), QRect(10, 620, 383, 26));
  struct Place {
    QPushButton* button;
    int left, width, height;
  };
  // Lefts W x factor, widths W x 0.061 (留言1: 0.033), all truncated.
  for (const Place& p : {Place{w.播放(), 408, 62, 26}, Place{w.随机(), 479, 62, 26}, Place{w.电影搜索(), 551, 62, 26},
                         Place{w.BT(), 623, 62, 26}, Place{w.监控(), 696, 62, 26}, Place{w.返回首页(), 696, 62, 26},
                         Place{w.tv(), 696, 62, 26}, Place{w.置顶(), 767, 62, 26}, Place{w.播放列表按钮(), 840, 62, 26},
                         Place{w.留言1(), 983, 33, 24}}) {
    EXPECT_EQ(p.button->geometry(), QRect(p.left, 620, p.width, p.height)) << p.button->objectName().toStdString();
  }
  // 组合框2 sits three pixels below the button row, at y 623.
  EXPECT_EQ(w.组合框2()->geometry(), QRect(911, 623, 88, 26));
  // The HTML views are not placed by the layout.
  EXPECT_EQ(f.view(ViewId::网络电视).Geometry(), QRect(304, 152, 248, 144));
}

TEST(MainWindowLayout, FollowsEverySizeChange) {
  MainWindowFixture f;
  f.window->show();
  f.window->resize(1300, 900);
  QApplication::processEvents();
  // Expectations are computed from the size the window reports after the resize, not from the 1300
  // x 900 requested, so they hold for whatever size the window actually gets.
  const QSize outer = f.window->OuterSize();
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Geometry(), QRect(-1, -1, outer.width() - 12, outer.height() - 82));
  EXPECT_EQ(f.window->播放()->x(), int(outer.width() * 0.4));
  EXPECT_EQ(f.window->播放()->y(), outer.height() - 82 + 22);
}

TEST(MainWindowEvents, MinimiseHidesAndTrayLeftClickTogglesCentred) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // With a tray available, minimising hides the window instead of leaving it minimised.
  w.setWindowState(Qt::WindowMinimized);
  QApplication::processEvents();
  EXPECT_TRUE(w.isHidden());

  // Kind 1 toggles: from hidden it shows the window restored (neither minimised nor maximised) and
  // centred on the available screen area, within 1 pixel for rounding; a second call hides it
  // again.
  w.TrayEvent(1);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_FALSE(w.isMaximized());
  const QRect screen = w.screen()->availableGeometry();
  EXPECT_LE(std::abs(w.frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(w.frameGeometry().center().y() - screen.center().y()), 1);

  w.TrayEvent(1);
  EXPECT_TRUE(w.isHidden());
  w.TrayEvent(2);  // other kinds do nothing
  EXPECT_TRUE(w.isHidden());
}

TEST(MainWindowEvents, MinimiseKeepsTheWindowWhenThereIsNoTray) {
  MainWindowFixture f;
  // With the trayAvailable hook returning false, minimising must leave the window shown, since the
  // tray would offer no way back.
  f.window->hooks().trayAvailable = [] { return false; };
  f.window->show();
  f.window->setWindowState(Qt::WindowMinimized);
  QApplication::processEvents();
  EXPECT_FALSE(f.window->isHidden());
}

TEST(MainWindowEvents, TrayRightClickOffersTheMenuAlsoWhileHidden) {
  MainWindowFixture f;
  f.window->hide();
  // Kind 3 opens 菜单 even while the window is hidden, and closing the menu leaves the window
  // hidden.
  f.window->TrayEvent(3);
  EXPECT_TRUE(f.window->菜单()->isVisible());
  f.window->菜单()->hide();
  EXPECT_TRUE(f.window->isHidden());
}

TEST(MainWindowEvents, AddressTakesTheClipboardOnFocusEvenAfterTyping) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QApplication::setActiveWindow(&w);
  // Focus moves away first so each setFocus on 地址 is a fresh focus-in; that focus-in replaces even
  // text the user typed with the clipboard.
  w.播放()->setFocus();
  QTest::keyClicks(w.地址(), "typed by the user");
  // FromQString turns the non-ASCII link into the clipboard's Text type.
  f.clipboard.text = FromQString(QStringLiteral("magnet:?xt=urn:btih:电影"));
  w.地址()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(w.地址()->text(), QStringLiteral("magnet:?xt=urn:btih:电影"));

  // A link copied with a line break shows as it plays.
  w.播放()->setFocus();
  f.clipboard.text = "HTTP://v.test/a.mp4\r\n";
  w.地址()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(w.地址()->text(), QStringLiteral("http://v.test/a.mp4"));

  w.播放()->setFocus();
  f.clipboard.text.clear();
  w.地址()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(w.地址()->text(), QString());
}

TEST(TopMost, TwoClicksReturnCaptionAndFlag) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.show();
  EXPECT_FALSE(w.IsTopMost());
  // Each click flips between the captions 置顶关 and 置顶开 and the top-most flag, and the window stays
  // shown while the flag changes.
  QTest::mouseClick(w.置顶(), Qt::LeftButton);
  EXPECT_EQ(w.置顶()->text(), QStringLiteral("置顶开"));
  EXPECT_TRUE(w.IsTopMost());
  EXPECT_TRUE(w.isVisible()) << "changing the flag keeps the window shown";
  QTest::mouseClick(w.置顶(), Qt::LeftButton);
  EXPECT_EQ(w.置顶()->text(), QStringLiteral("置顶关"));
  EXPECT_FALSE(w.IsTopMost());
}

TEST(TopMost, AnyOtherCaptionChangesNothing) {
  MainWindowFixture f;
  f.window->置顶()->setText(QStringLiteral("置顶"));
  // The caption decides the action: with any caption other than the two known ones, the handler
  // changes neither text nor flag.
  On置顶Clicked(*f.window);
  EXPECT_EQ(f.window->置顶()->text(), QStringLiteral("置顶"));
  EXPECT_FALSE(f.window->IsTopMost());
}

TEST(TrayCommands, AboutAndInstructionsBoxes) {
  MainWindowFixture f;
  // Messages are recorded in trigger order, so index 0 is the 关于软件 box and index 1 the 使用说明 box.
  f.window->关于软件()->trigger();
  f.window->使用说明()->trigger();
  ASSERT_EQ(f.desktop.messages.size(), 2u);
  const auto& about = f.desktop.messages[0];
  EXPECT_EQ(about.title, QStringLiteral("信息"));
  EXPECT_EQ(about.icon, Desktop::Icon::Information);
  EXPECT_EQ(about.buttons, Desktop::Buttons::Ok);
  EXPECT_TRUE(about.text.startsWith(QStringLiteral("- ")));
  for (const char* part : {"24小时", "留言", "误报", "搜索引擎", "影视资源"})
    EXPECT_TRUE(about.text.contains(QString::fromUtf8(part))) << part;

  const auto& help = f.desktop.messages[1];
  EXPECT_TRUE(help.title.isEmpty());
  EXPECT_EQ(help.icon, Desktop::Icon::None);
  // The 使用说明 text is split on CR LF and must give exactly three lines.
  const QStringList lines = help.text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("- 影视盒内含1万多部影视")));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral(" - 你只需")));
  EXPECT_EQ(lines[2], QStringLiteral("- 已经下载到本地的BT种子文件,拖动BT种子文件到播放器地址栏里内即可播放！:)"));
}

TEST(TrayCommands, UpgradeLinkShowsTheBrowserEvenOverThePortalView) {
  MainWindowFixture f;
  f.view(ViewId::互联网浏览器A).Hide();
  f.view(ViewId::网络电视).Show();
  // Records are cleared after the views were rearranged, so the call lists below hold only what
  // the command did.
  f.ClearRecords();
  f.window->升级链接()->trigger();
  EXPECT_EQ(f.view(ViewId::网络电视).calls, QStringList({"set http://portal.test/", "hide"}));
  EXPECT_EQ(f.view(ViewId::QQ网络电视).calls, QStringList({"set http://rainbow.test/frank.php", "hide"}));
  const QString share = f.view(ViewId::互联网浏览器A).Loads().value(0);
  // Only the fixed start of the share link and the presence of "&uk=" are checked, not their
  // values.
  EXPECT_TRUE(share.startsWith(QStringLiteral("http://share.test/share/link?shareid="))) << share.toStdString();
  EXPECT_TRUE(share.contains(QStringLiteral("&uk=")));
  EXPECT_TRUE(f.view(ViewId::互联网浏览器A).IsVisible());
}

TEST(TrayCommands, CloseRemovesTheTrayIconAndEndsWithZeroWhileHidden) {
  MainWindowFixture f;
  f.window->hide();
  f.window->关闭软件()->trigger();
  // Closing records one end code, 0, even while the window is hidden, and clears and hides the
  // tray icon first.
  EXPECT_EQ(f.endCodes, std::vector<int>({0}));
  EXPECT_TRUE(f.window->trayIcon()->icon().isNull());
  EXPECT_TRUE(f.window->trayIcon()->toolTip().isEmpty());
  EXPECT_FALSE(f.window->trayIcon()->isVisible());
  EXPECT_TRUE(f.window->isHidden());
}

TEST(MainWindowEvents, ClosingTheWindowEndsTheProgramHidingDoesNot) {
  MainWindowFixture f;
  f.window->show();
  f.window->hide();
  // Hiding records no end code; only closing the window ends the program, with 0.
  EXPECT_TRUE(f.endCodes.empty());
  f.window->show();
  f.window->close();
  EXPECT_EQ(f.endCodes, std::vector<int>({0}));
}

// 返回首页 and 监控 share one place: a click there reaches 返回首页 while
// another page covers the browser (or the browser shows another page than
// the home page), and 监控 on the home page.
TEST(NavigationButtons, HomeAndMonitorTakeTurnsInTheirSharedPlace) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.show();
  w.LayoutFor(1021, 680);
  // After the layout both buttons share one centre; childAt tells which of them is on top and
  // would take a click there.
  const QPoint place = w.监控()->geometry().center();
  ASSERT_EQ(w.返回首页()->geometry().center(), place);
  auto atPlace = [&] { return w.childAt(place); };
  EXPECT_EQ(atPlace(), w.监控());
  // A channel or a video list covers the browser: home is reachable.
  w.View(ViewId::互联网浏览器A).Hide();
  w.View(ViewId::网络电视).Show();
  ASSERT_EQ(atPlace(), w.返回首页());
  EXPECT_FALSE(w.监控()->isVisible());
  // Saves an image of the window into the build directory as a side effect of the test.
  w.grab().save(QStringLiteral(LZ_BINARY_DIR "/screenshot-home-button.png"));
  QTest::mouseClick(atPlace(), Qt::LeftButton);
  EXPECT_TRUE(f.view(ViewId::互联网浏览器A).IsVisible());
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Address(), "http://site.test/");
  // Back on the site: the monitor switch is there again, still on.
  EXPECT_EQ(atPlace(), w.监控());
  EXPECT_EQ(w.监控()->text(), QStringLiteral("监控开"));
  // Back on the home page the same spot reaches 监控, whose click switches its caption from 监控开 to
  // 监控关.
  QTest::mouseClick(atPlace(), Qt::LeftButton);
  EXPECT_EQ(w.监控()->text(), QStringLiteral("监控关"));
}

TEST(NavigationButtons, HomeResetsTheViewsAndShowsTheSite) {
  MainWindowFixture f;
  f.view(ViewId::互联网浏览器A).Hide();
  f.view(ViewId::网络电视).Show();
  f.ClearRecords();
  QTest::mouseClick(f.window->返回首页(), Qt::LeftButton);
  // Home resets each view in this order: 网络电视 to the portal and hidden, QQ网络电视 to its page and
  // hidden, then 互联网浏览器A navigates to the site and is shown.
  EXPECT_EQ(f.view(ViewId::网络电视).calls, QStringList({"set http://portal.test/", "hide"}));
  EXPECT_EQ(f.view(ViewId::QQ网络电视).calls, QStringList({"set http://rainbow.test/frank.php", "hide"}));
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).calls, QStringList({"navigate http://site.test/", "show"}));
}

TEST(NavigationButtons, MovieSearchSwitchesTopMostOffAndStartsTheTool) {
  MainWindowFixture f;
  f.window->show();
  // Switches 置顶 on directly so the click below can be seen switching it off.
  On置顶Clicked(*f.window);
  ASSERT_TRUE(f.window->IsTopMost());
  f.ClearRecords();
  f.desktop.startSucceeds = false;  // a missing tool is said to be missing, in Chinese
  QTest::mouseClick(f.window->电影搜索(), Qt::LeftButton);
  EXPECT_EQ(f.window->置顶()->text(), QStringLiteral("置顶关"));
  EXPECT_FALSE(f.window->IsTopMost());
  // The tool is started from the program directory, and 网络电视1 is reset to the disk page and
  // hidden, whether or not the start succeeds.
  EXPECT_EQ(f.desktop.started, QStringList({"/opt/lanzhoubox/ssyq.dll"}));
  EXPECT_EQ(f.view(ViewId::网络电视1).calls, QStringList({"set http://disk.test", "hide"}));
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  // A failed start gives exactly one message, with the text SearchToolMissingText builds from the
  // tool path.
  EXPECT_EQ(f.desktop.messages[0].text, SearchToolMissingText(QStringLiteral("/opt/lanzhoubox/ssyq.dll")));

  // A tool that starts: no message.
  f.desktop.startSucceeds = true;
  f.desktop.messages.clear();
  QTest::mouseClick(f.window->电影搜索(), Qt::LeftButton);
  EXPECT_TRUE(f.desktop.messages.empty());
}

TEST(NavigationButtons, PlaylistOpensTheHistoryWindowThenLoadsTheCloudDisk) {
  MainWindowFixture f;
  f.ClearRecords();
  QStringList seen;
  // The hook stands in for the history window and copies 网络电视1's calls at the moment it opens.
  f.window->hooks().openHistoryWindow = [&] { seen = f.view(ViewId::网络电视1).calls; };
  QTest::mouseClick(f.window->播放列表按钮(), Qt::LeftButton);
  // Empty at open time, yet set afterwards: the disk page is loaded only after the history window
  // has returned.
  EXPECT_TRUE(seen.isEmpty()) << "the cloud disk loads only after the window closed";
  EXPECT_EQ(f.view(ViewId::网络电视1).calls, QStringList({"set http://disk.test", "hide"}));
}

TEST(NavigationButtons, HistoryReplayPutsTheRowLinkInTheAddressBoxAndOnTheClipboardAndOpensTheDialog) {
  MainWindowFixture f;
  // Two history rows; the replay below double-clicks row 1, the b.mp4 entry.
  f.history.RecordsAt(f.window->HistoryFile()) = {{"a.mp4", "http://v.test/a.mp4"}, {"b.mp4", "http://v.test/b.mp4"}};
  f.clipboard.text = "clipboard text";
  QStringList seen;
  // WhenDialogOpen runs its callback once a modal window is up; here that is the history window
  // with its list 超级列表框1.
  MainWindowFixture::WhenDialogOpen([&] {
    auto* list = QApplication::activeModalWidget()->findChild<QTreeView*>(QStringLiteral("超级列表框1"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 2);
    seen << "history";
    // The play-choice dialog opens from inside the history window's replay.
    QTimer::singleShot(0, [&] {
      MainWindowFixture::WhenDialogOpen([&] {
        ASSERT_NE(f.window->ActivePlayChoiceDialog(), nullptr);
        // While the dialog is open the address box already holds row 1's link, and 网络电视1 has not
        // been touched yet.
        seen << "dialog " + f.window->地址()->text();
        EXPECT_TRUE(f.view(ViewId::网络电视1).calls.isEmpty());
        // Answering with 按钮2 closes the play-choice dialog; the history window is also closed
        // afterwards, which is why no modal widget is left.
        f.window->ActivePlayChoiceDialog()->按钮2()->click();
      });
    });
    const QRect r = list->visualRect(list->model()->index(1, 0));
    // A single click selects row 1 before the double-click at the same point starts its replay.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
  });
  f.ClearRecords();
  QTest::mouseClick(f.window->播放列表按钮(), Qt::LeftButton);
  EXPECT_EQ(seen, QStringList({"history", "dialog http://v.test/b.mp4"}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "both windows closed";
  // The row's link is on the clipboard too: "播 放" plays the clipboard.
  EXPECT_EQ(f.clipboard.writes, std::vector<Text>{"http://v.test/b.mp4"});
  EXPECT_EQ(f.view(ViewId::网络电视1).calls, QStringList({"set http://disk.test", "hide"}));
}

}  // namespace
}  // namespace lz
