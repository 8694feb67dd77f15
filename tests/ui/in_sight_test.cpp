// What the user needs stays in sight: the channel view and the enlarged
// portal view leave the BT playlist box, the address box and the buttons
// free, the buffering notice lies above the portal view, the rainbow
// player fits its window, 返回首页 is there whenever a page other than the
// home page shows, and the 播放 button never keeps the keyboard focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "channels/gui/ChannelSelector.h"
#include "playback/PlayRequest.h"
#include "playback/gui/PlayDispatch.h"
#include "playback/gui/PortalPlayMode.h"
#include "playback/gui/RainbowMode.h"
#include "playback/gui/RainbowPlayerWindow.h"
#include "support/MainWindowFixture.h"
#include "ui/PlayChoiceDialog.h"

using namespace lz;

namespace {

void Choose(MainWindow& w, const QString& item) {
  const int i = w.组合框2()->findText(item);
  ASSERT_GE(i, 0) << item.toStdString();
  w.组合框2()->setCurrentIndex(i);
  emit w.组合框2()->activated(i);
}

// The controls under the page area that a view must not cover.
std::vector<QWidget*> RowControls(MainWindow& w) {
  return {w.组合框1(), w.地址(), w.播放(), w.随机(), w.电影搜索(), w.BT(), w.监控(), w.置顶(), w.播放列表按钮(),
          w.组合框2()};
}

}  // namespace

TEST(InSight, ChannelAndPortalViewsLeaveTheControlsFreeAndTheNoticeShows) {
  for (const QSize size : {QSize(800, 600), QSize(1021, 680), QSize(1280, 1024)}) {
    SCOPED_TRACE(size.width());
    MainWindowFixture f;
    MainWindow& w = *f.window;
    w.resize(size);
    w.show();
    QApplication::processEvents();
    const QRect client = w.rect();

    Choose(w, QStringLiteral("凤凰视频"));
    const QRect channel = f.view(ViewId::网络电视).Geometry();
    ASSERT_TRUE(f.view(ViewId::网络电视).IsVisible());
    for (QWidget* c : RowControls(w))
      EXPECT_FALSE(channel.intersects(c->geometry())) << c->objectName().toStdString() << " is covered";
    // Still the whole page area.
    EXPECT_EQ(channel.bottom(), f.view(ViewId::互联网浏览器A).Geometry().bottom());

    PortalPlayMode(w, MakePlayRequest("http://h/a.mp4"), nullptr);
    const QRect portal = f.view(ViewId::网络电视).Geometry();
    for (QWidget* c : RowControls(w))
      EXPECT_FALSE(portal.intersects(c->geometry())) << c->objectName().toStdString() << " is covered";
    QLabel* notice = w.标签1();
    ASSERT_TRUE(notice->isVisible());
    EXPECT_TRUE(client.contains(notice->geometry())) << notice->geometry().x() << "," << notice->geometry().y();
    for (QWidget* c : RowControls(w))
      EXPECT_FALSE(notice->geometry().intersects(c->geometry())) << c->objectName().toStdString();
    // Nothing lies above it: the last of the window's children.
    QWidget* top = nullptr;
    for (QObject* child : w.children())
      if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow() && widget->isVisible()) top = widget;
    EXPECT_EQ(top, notice);
  }
}

TEST(InSight, RainbowPlayerFitsItsWindow) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  RainbowPlayerWindow* window = OpenRainbowPlayerWindow(w, MakePlayRequest("http://h/one.mp4"));
  ASSERT_NE(window, nullptr);
  QApplication::processEvents();
  for (const QSize size : {QSize(1021, 639), QSize(800, 500)}) {
    window->resize(size);
    QApplication::processEvents();
    EXPECT_TRUE(window->rect().contains(window->彩虹播放().Geometry())) << size.width();
  }
  delete window;
}

// 返回首页 takes the place it shares with 监控 whenever the page on screen is
// not the home page: a playing video in the browser too.
TEST(InSight, HomeButtonWhileAnyOtherPageShows) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.resize(1021, 680);
  w.show();
  QApplication::processEvents();
  EXPECT_TRUE(w.监控()->isVisible());
  EXPECT_FALSE(w.返回首页()->isVisible());
  PlayLink(w, MakePlayRequest("http://h/a.mp4"));
  ASSERT_TRUE(f.view(ViewId::互联网浏览器A).IsVisible());
  EXPECT_TRUE(w.返回首页()->isVisible());
  EXPECT_FALSE(w.监控()->isVisible());
  QTest::mouseClick(w.返回首页(), Qt::LeftButton);
  EXPECT_TRUE(w.监控()->isVisible());
  EXPECT_FALSE(w.返回首页()->isVisible());

  const struct {
    const char* address;
    bool home;
  } cases[] = {{"http://site.test", true},        {"http://site.test/", true},       {"http://site.test/?a=1", false},
               {"http://site.test/tv/x.html", false}, {"http://site.test:81/", false}, {"http://other.test/", false},
               {"about:blank", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSiteHomeAddress(c.address), c.home) << c.address;
}

// A click on 播放 leaves the focus where the keys belong (the page): Space
// afterwards does not open the dialog again, whether it was cancelled or not.
TEST(InSight, PlayButtonKeepsNoFocus) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  EXPECT_EQ(w.播放()->focusPolicy(), Qt::TabFocus);
  f.clipboard.text = "http://h/a.mp4";

  int opened = 0;
  bool focusedWhileOpen = true;
  QTimer closer;
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<PlayChoiceDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    ++opened;
    focusedWhileOpen = QApplication::focusWidget() == w.播放() || w.focusWidget() == w.播放();
    dialog->按钮2()->click();
  });
  closer.start();

  w.播放()->setFocus();  // even when it had the focus (reached with Tab)
  QTest::mouseClick(w.播放(), Qt::LeftButton);
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(focusedWhileOpen);
  EXPECT_NE(w.focusWidget(), w.播放());
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Space);
  QTest::qWait(50);
  EXPECT_EQ(opened, 1) << "Space opened the dialog again";
}
