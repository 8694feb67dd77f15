// What the play dialog plays, end to end: the real MainWindow with browser
// views against a loopback server that records every request. Each row takes
// a step first (a channel, 彩虹模式, a history replay), then puts a text in
// 地址 and on the clipboard, opens the dialog and presses one of its modes;
// it checks the address the server was asked for and the history rows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QEventLoop>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "channels/gui/ChannelSelector.h"
#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "playback/LinkCodecs.h"
#include "playback/gui/ClipboardMonitor.h"
#include "playback/gui/PlayDispatch.h"
#include "playback/gui/RainbowMode.h"
#include "playback/gui/RainbowPlayerWindow.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainWindowFixture.h"
#include "text/Percent.h"
#include "ui/PlayChoiceDialog.h"
#include "web/HtmlPage.h"

namespace lz {
namespace {

const char kPortalPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>音符云播</title></head><body>
<form action="/portal/play" method="get"><input type="text" name="playurl" size="80">
<input type="submit" id="playfrm" value="云播"></form></body></html>)";

const Text kA = "http://media.test/a/film-a.mp4";
const Text kB = "http://media.test/b/film-b.mp4";
const Text kWords = "unrelated clipboard text";

enum class Step { None, RainbowChannel, PhoenixChannel, RandomChannel, RandomThenRainbowChannel, HistoryReplayA };
enum class Button { Play, Rainbow, Portal };

struct Row {
  const char* what;
  Step step;
  std::optional<Text> address;  // 地址 after the step; unset: as the step left it
  Text clipboard;               // when the dialog opens
  std::optional<Text> clipboardWhileOpen;
  Button button;
  std::optional<Text> played;  // the link the server is asked to play; unset: none
  std::vector<MemoryHistoryStore::Record> records;  // every row in the end
};

const Row kRows[] = {
    {"音符云播 after 彩虹模式", Step::RainbowChannel, kA, kWords, {}, Button::Portal, kA, {{"film-a.mp4", kA}}},
    {"音符云播 after a channel", Step::PhoenixChannel, kA, kWords, {}, Button::Portal, kA, {}},
    {"播 放 after a history replay, words copied",
     Step::HistoryReplayA,
     {},
     kWords,
     {},
     Button::Play,
     kA,
     {{"film-a.mp4", kA}, {"film-a.mp4", kA}}},
    {"彩虹模式 after a history replay, words copied",
     Step::HistoryReplayA,
     {},
     kWords,
     {},
     Button::Rainbow,
     kA,
     {{"film-a.mp4", kA}, {"film-a.mp4", kA}}},
    {"播 放 after a history replay, a link copied",
     Step::HistoryReplayA,
     {},
     kB,
     {},
     Button::Play,
     kB,
     {{"film-a.mp4", kA}, {"film-b.mp4", kB}}},
    {"彩虹模式 after a history replay, another link copied: 地址's link",
     Step::HistoryReplayA,
     {},
     kB,
     {},
     Button::Rainbow,
     kA,
     {{"film-a.mp4", kA}, {"film-a.mp4", kA}}},
    {"音符云播 with another link copied: 地址's link", Step::PhoenixChannel, kA, kB, {}, Button::Portal, kA, {}},
    {"播 放 after 随机: no link anywhere", Step::RandomChannel, {}, kWords, {}, Button::Play, {}, {}},
    {"彩虹模式 after 随机 and the 彩虹模式 channel", Step::RandomThenRainbowChannel, {}, kWords, {}, Button::Rainbow, {}, {}},
    {"彩虹模式 with the start-up text", Step::None, {}, kWords, {}, Button::Rainbow, {}, {}},
    {"words copied while the dialog shows a link",
     Step::None,
     kA,
     kB,
     Text("just some words, not a link"),
     Button::Play,
     kB,
     {{"film-b.mp4", kB}}},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class PlayChoiceTable : public ::testing::TestWithParam<Row> {};

// Polls `condition` from a running event loop (as the program's own loop
// runs), so that handlers which wait for the browser in a loop of their own
// get its answers; true once it holds, false after `timeoutMs`.
bool WaitInEventLoop(const std::function<bool()>& condition, int timeoutMs) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  poll.start(20);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if (!condition()) loop.exec();
  return condition();
}

void SelectChannel(MainWindow& w, const char* item) {
  w.组合框2()->setCurrentText(QString::fromUtf8(item));
  On组合框2Selected(w);
}

TEST_P(PlayChoiceTable, AddressRequestedAndHistoryWritten) {
  const Row& row = GetParam();
  LoopbackHttpServer server;
  ASSERT_GT(server.port(), 0);
  server.SetPage("/portal/", kPortalPage);
  const QByteArray base = QByteArray::fromStdString(server.base());
  MainWindowFixture f([&](MainWindowServices& s) {
    for (const char* name : {"LANZHOUBOX_SITEHOST", "LANZHOUBOX_RAINBOWHOST", "LANZHOUBOX_CLOUDPLAYHOST",
                             "LANZHOUBOX_TVGUIDEHOST", "LANZHOUBOX_SAMPLELINKHOST"})
      qputenv(name, base);
    qputenv("LANZHOUBOX_PORTALHOST", base + "/portal");
    s.makeView = QtPageView::Factory();
    s.portalDocument = std::make_shared<HtmlPage>(std::make_shared<QtDocumentAccess>());
  });
  MainWindow& w = *f.window;
  w.SetRainbowBaseAddress(server.base() + "/frank.php?vod=");
  w.resize(1021, 680);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  auto playTarget = [&](Button button, const Text& link) -> std::string {
    switch (button) {
      case Button::Play:
        return "/index.php?u=" + link;
      case Button::Rainbow:
        return "/frank.php?vod=" + EncodeBase64(link);
      case Button::Portal:
        return "/portal/play?playurl=" + PercentEncode(link, "-._*");
    }
    return {};
  };
  auto press = [&](Button button) {
    PlayChoiceDialog* d = w.ActivePlayChoiceDialog();
    ASSERT_NE(d, nullptr);
    QPushButton* b = button == Button::Play ? d->播放1() : button == Button::Rainbow ? d->彩虹模式() : d->音符云播();
    // A mode that cannot be chosen (nothing to play) leaves the dialog open.
    const bool choosable = b->isEnabled();
    QTest::mouseClick(b, Qt::LeftButton);
    if (!choosable) QTest::mouseClick(d->按钮2(), Qt::LeftButton);
  };

  switch (row.step) {
    case Step::None:
      break;
    case Step::RainbowChannel:
      w.SetAddressText(kA);
      SelectChannel(w, "彩虹模式");
      break;
    case Step::PhoenixChannel:
      SelectChannel(w, "凤凰视频");
      break;
    case Step::RandomChannel:
      SelectChannel(w, "随机");
      break;
    case Step::RandomThenRainbowChannel:
      SelectChannel(w, "随机");
      SelectChannel(w, "彩虹模式");
      ASSERT_NE(FindRainbowPlayerWindow(w), nullptr);
      EXPECT_EQ(FindRainbowPlayerWindow(w)->彩虹播放().Address(), server.base() + "/frank.php");
      break;
    case Step::HistoryReplayA:
      // What a double click in the history window does.
      w.SetAddressText(kA);
      w.clipboard().WriteText(kA);
      MainWindowFixture::WhenDialogOpen([&] { press(Button::Play); });
      On播放Clicked(w);
      ASSERT_TRUE(WaitInEventLoop([&] { return server.Received(playTarget(Button::Play, kA)); }, 30000))
          << server.Dump();
      break;
  }
  if (row.address) w.SetAddressText(*row.address);
  f.clipboard.text = row.clipboard;

  MainWindowFixture::WhenDialogOpen([&] {
    if (row.clipboardWhileOpen) {
      f.clipboard.text = *row.clipboardWhileOpen;
      On时钟2Tick(w);
    }
    press(row.button);
  });
  QTest::mouseClick(w.播放(), Qt::LeftButton);
  EXPECT_EQ(w.ActivePlayChoiceDialog(), nullptr);

  if (row.played) {
    const std::string target = playTarget(row.button, *row.played);
    EXPECT_TRUE(WaitInEventLoop([&] { return server.Received(target); }, 30000))
        << row.what << ": wanted " << target << "\nrequests seen:\n"
        << server.Dump();
  } else {
    // Nothing was dispatched: no view was sent to a player page.
    EXPECT_EQ(w.View(ViewId::互联网浏览器A).Address().find("/index.php"), Text::npos) << row.what;
    if (RainbowPlayerWindow* rainbow = FindRainbowPlayerWindow(w))
      EXPECT_EQ(rainbow->彩虹播放().Address().find("vod="), Text::npos) << row.what;
    for (const std::string& t : server.targets()) {
      EXPECT_EQ(t.find("/index.php"), std::string::npos) << row.what << ": " << t;
      EXPECT_EQ(t.find("vod="), std::string::npos) << row.what << ": " << t;
      EXPECT_EQ(t.find("/portal/play"), std::string::npos) << row.what << ": " << t;
    }
  }
  EXPECT_EQ(f.history.Records(), row.records) << row.what;
  if (RainbowPlayerWindow* rainbow = FindRainbowPlayerWindow(w)) delete rainbow;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayChoiceTable, ::testing::ValuesIn(kRows));

}  // namespace
}  // namespace lz
