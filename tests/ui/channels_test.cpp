#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include "channels/gui/ChannelSelector.h"
#include "channels/gui/PopupHandler.h"
#include "channels/gui/RandomVideo.h"
#include "channels/gui/VideoListPicker.h"
#include "playback/LinkCodecs.h"
#include "playback/gui/RainbowMode.h"
#include "playback/gui/RainbowPlayerWindow.h"
#include "support/MainWindowFixture.h"
#include "unit/ScriptedHttpServer.h"
#include "web/PageFetcher.h"

using namespace lz;

namespace {

QString U(const Text& gbk) { return ToQString(gbk); }

void Choose(MainWindow& w, const QString& item) {
  const int i = w.组合框2()->findText(item);
  ASSERT_GE(i, 0) << item.toStdString();
  w.组合框2()->setCurrentIndex(i);
  emit w.组合框2()->activated(i);
}

// A list page in the rainbow list format.
std::string ListPage(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string page = "<html><body><table>\r\n";
  int n = 0;
  for (const auto& [query, text] : rows) {
    ++n;
    page += "<tr>\r\n<td height=\"30\" width=\"30\" align=\"center\">" + std::to_string(n) + "</td>\r\n";
    page += "<td width=\"\" align=\"left\"><a href=\"frank.php" + query + "\" title=\"t" + std::to_string(n) + "\">" +
            text + "</a></td>\r\n";
    page += "<td width=\"80\" align=\"center\"><a href=\"frank.php?info=" + std::to_string(n) +
            "\" x>i</a></td>\r\n</tr>\r\n";
  }
  return page + "</table></body></html>";
}

}  // namespace

TEST(ChannelSelector, EachItemShowsItsPageInTheRightView) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  qputenv("LANZHOUBOX_TVGUIDEHOST", "http://tv.test");
  w.Layout();
  const QSize outer = w.OuterSize();
  // The page area: the BT playlist box, the address box and the buttons
  // under it stay in sight.
  const QRect full(-1, -1, outer.width() + 10, outer.height() - 82);

  struct Case {
    QString item;
    QString browserLoad;  // last load of 互联网浏览器A, empty: none
    QStringList channelLoads;
    bool browserVisible;
    bool channelVisible;
  } cases[] = {
      {"电视直播", "http://tv.test/huashu.htm", {"http://portal.test/"}, true, false},
      {"凤凰视频", "", {"http://rainbow.test/frank.php", "http://site.test/tv/fhsp1.html"}, false, true},
      {"酷狗音乐", "http://site.test/tv/kgyy1.html", {"http://rainbow.test/frank.php"}, true, false},
      {"在线电台", "http://site.test/tv/wldt1.html", {"http://rainbow.test/frank.php"}, true, false},
      {"爱奇艺 ", "http://site.test/tv/qyzx1.html", {"http://rainbow.test/frank.php"}, true, false},
      {"留言", "http://site.test/book", {"http://rainbow.test/frank.php"}, true, false},
  };
  for (const auto& c : cases) {
    f.ClearRecords();
    w.标签1()->show();
    Choose(w, c.item);
    auto& browser = f.view(ViewId::互联网浏览器A);
    auto& channel = f.view(ViewId::网络电视);
    auto& rainbow = f.view(ViewId::QQ网络电视);
    EXPECT_EQ(browser.Loads(), c.browserLoad.isEmpty() ? QStringList() : QStringList{c.browserLoad})
        << c.item.toStdString();
    EXPECT_EQ(channel.Loads(), c.channelLoads) << c.item.toStdString();
    EXPECT_EQ(rainbow.Loads(), QStringList{"http://rainbow.test/frank.php"}) << c.item.toStdString();
    EXPECT_FALSE(rainbow.IsVisible());
    EXPECT_EQ(browser.IsVisible(), c.browserVisible) << c.item.toStdString();
    EXPECT_EQ(channel.IsVisible(), c.channelVisible) << c.item.toStdString();
    // Only the live-TV channel hides the hint label.
    EXPECT_EQ(w.标签1()->isHidden(), c.item == "电视直播") << c.item.toStdString();
    if (c.item == "凤凰视频") EXPECT_EQ(channel.Geometry(), full);
  }
  qunsetenv("LANZHOUBOX_TVGUIDEHOST");
}

TEST(ChannelSelector, RandomChannelPicksAKeyAndShowsTheListPicker) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.resize(1021, 680);
  QSet<QString> seen;
  for (int i = 0; i < 40 && seen.size() < 2; ++i) {
    f.ClearRecords();
    Choose(w, "随机");
    auto& channel = f.view(ViewId::网络电视);
    ASSERT_EQ(channel.Loads().size(), 1);
    seen << channel.Loads()[0];
    EXPECT_TRUE(channel.IsVisible());
    EXPECT_FALSE(f.view(ViewId::互联网浏览器A).IsVisible());
    EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList{"http://site.test/"});
    EXPECT_EQ(w.地址()->text(), QStringLiteral("BT播放列表……     "));
    EXPECT_TRUE(w.组合框3()->isVisibleTo(&w));
    EXPECT_FALSE(w.组合框1()->isVisibleTo(&w));
    const QSize outer = w.OuterSize();
    EXPECT_EQ(channel.Geometry(), QRect(-1, -60, outer.width() + 10, outer.height() - 52));
  }
  EXPECT_EQ(seen, (QSet<QString>{"http://rainbow.test/frank.php?rand_url", "http://rainbow.test/frank.php?rand_bt"}));
}

TEST(ChannelSelector, FullSizePlacementAt1021By680) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.resize(1021, 680);
  if (w.OuterSize() != QSize(1021, 680)) GTEST_SKIP() << "window frame adds to the outer size here";
  PlaceChannelViewFullSize(w, -60);
  EXPECT_EQ(f.view(ViewId::网络电视).Geometry(), QRect(-1, -60, 1031, 628));
}

TEST(RandomButton, PutsTheLinkOfTheRandomPageIntoTheAddressBoxAndClipboard) {
  ScriptedHttpServer server([](int fd, const ScriptedHttpServer::Request& r, const std::atomic<bool>&) {
    if (r.requestLine == "GET /?rand HTTP/1.1")
      ScriptedHttpServer::Respond(
          fd, "200 OK",
          "<form>\r\n<input type=\"text\" name=\"u\" size=\"70\" value=\"magnet:?xt=urn:btih:abc&amp;dn=demo.webm&amp;x.pe=127.0.0.1:6881\">\r\n");
    else
      ScriptedHttpServer::Respond(fd, "404 Not Found", "<input type=\"text\" name=\"x\">");
  });
  MainWindowFixture f;
  MainWindow& w = *f.window;
  int dialogs = 0;
  auto click = [&] {
    MainWindowFixture::WhenDialogOpen([&] {
      ++dialogs;
      w.ClosePlayChoiceDialog();
    });
    QTest::mouseClick(w.随机(), Qt::LeftButton);
  };
  qputenv("LANZHOUBOX_RANDOMPAGEHOST", QByteArray::fromStdString(server.Base()));
  click();
  EXPECT_EQ(dialogs, 1);
  // The page writes the link's "&" as "&amp;"; the link itself has "&".
  EXPECT_EQ(w.AddressText(), "magnet:?xt=urn:btih:abc&dn=demo.webm&x.pe=127.0.0.1:6881");
  EXPECT_EQ(f.clipboard.text, w.AddressText());

  // No input on the page: the user is told so; 地址, the clipboard and
  // the dialog stay as they were.
  qputenv("LANZHOUBOX_RANDOMPAGEHOST", QByteArray::fromStdString(server.Base() + "/none"));
  click();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(w.AddressText(), "magnet:?xt=urn:btih:abc&dn=demo.webm&x.pe=127.0.0.1:6881");
  EXPECT_EQ(f.clipboard.text, w.AddressText());
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  EXPECT_EQ(f.desktop.messages[0].text, RandomFailedText(true));
  qunsetenv("LANZHOUBOX_RANDOMPAGEHOST");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(VideoListPicker, FillsOnFocusFromThePageShownAndOpensTheChosenRow) {
  const std::string page =
      ListPage({{"?play=url-3", "大闹天宫"}, {"?play=a%20b&amp;x=1", "A&amp;BC"}, {"?play=bt-9", "九色鹿"}});
  const std::string gbkPage = FromQString(QString::fromStdString(page));
  ScriptedHttpServer server([gbkPage](int fd, const ScriptedHttpServer::Request& r, const std::atomic<bool>&) {
    if (r.requestLine.find("/list") != std::string::npos)
      ScriptedHttpServer::Respond(fd, "200 OK", gbkPage);
    else
      ScriptedHttpServer::Respond(fd, "200 OK", "<p>player</p>");
  });
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.show();
  QApplication::setActiveWindow(&w);
  w.组合框3()->show();
  f.view(ViewId::网络电视).SetAddress(server.Base() + "/list");

  auto focusList = [&] {
    w.地址()->setFocus();
    QApplication::processEvents();
    w.组合框3()->setFocus();
    QApplication::processEvents();
  };
  focusList();
  QStringList items;
  for (int i = 0; i < w.组合框3()->count(); ++i) items << w.组合框3()->itemText(i);
  EXPECT_EQ(items, (QStringList{"视频1.大闹天宫", "视频2.A&BC", "视频3.九色鹿"}));
  // Focusing again fetches again and leaves the same items.
  focusList();
  EXPECT_EQ(w.组合框3()->count(), 3);
  EXPECT_EQ(server.Requests().size(), 2u);

  // Opening the drop-down and coming back is no new visit.
  w.组合框3()->showPopup();
  QApplication::processEvents();
  w.组合框3()->hidePopup();
  QApplication::processEvents();
  EXPECT_EQ(server.Requests().size(), 2u);

  f.ClearRecords();
  w.组合框3()->setCurrentIndex(1);
  emit w.组合框3()->activated(1);
  EXPECT_EQ(f.view(ViewId::网络电视).Loads().last(), "http://rainbow.test/frank.php?play=a%20b&x=1");
  EXPECT_TRUE(f.view(ViewId::网络电视).IsVisible());
  EXPECT_FALSE(f.view(ViewId::互联网浏览器A).IsVisible());
  EXPECT_FALSE(f.view(ViewId::QQ网络电视).IsVisible());
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList{"http://site.test"});
  EXPECT_EQ(server.Requests().size(), 2u);  // nothing fetched on selection

  // A page without rows empties the list.
  f.view(ViewId::网络电视).SetAddress(server.Base() + "/player");
  focusList();
  EXPECT_EQ(w.组合框3()->count(), 0);
}

TEST(RainbowPlayer, KindsTable) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.SetRainbowBaseAddress("http://rb.test/p?v=");
  qputenv("LANZHOUBOX_SAMPLELINKHOST", "http://sample.test");
  const Text hash = "0123456789abcdef0123456789abcdef01234567";
  const Text ed2k = "ed2k://|file|%E4%B8%AD%E6%96%87.avi|100|ABCDEF|/";
  const Text magnet = "magnet:?xt=urn:btih:" + hash;
  using Records = std::vector<MemoryHistoryStore::Record>;
  struct Case {
    Text link;
    Text played;  // 地址 afterwards, which is also what plays; empty: nothing plays
    Records records;
  } cases[] = {
      {"http://h/a/b.mp4", "http://h/a/b.mp4", {{"b.mp4", "http://h/a/b.mp4"}}},
      {"ftp://h/x.avi", "ftp://h/x.avi", {{"x.avi", "ftp://h/x.avi"}}},
      {"thunder://QUFodHRw", "thunder://QUFodHRw", {{"QUFodHRw", "thunder://QUFodHRw"}}},
      {ed2k, ed2k, {{FromQString(QStringLiteral("中文.avi")), ed2k}}},
      {magnet, magnet, {{magnet, magnet}}},
      {magnet + "&dn=x", magnet, {}},
      {"bt://" + hash, magnet, {{"bt://" + hash, magnet}}},
      {"bt://" + hash + "/3", "bt://" + hash + "/3", {{"bt://" + hash + "/3", "bt://" + hash + "/3"}}},
      {"bt://abc", "", {}},
      {"xlpan://abc", "xlpan://abc", {{"xlpan://abc", "xlpan://abc"}}},
      {hash, magnet, {{hash, magnet}}},
      // No link the rainbow page can play: nothing plays, nothing is recorded.
      {"bdhd://123|abc", "", {}},
      {"abcdefghijk", "", {}},
      {"/abc", "", {}},
      {"", "", {}},
      {FromQString(QStringLiteral("BT播放列表……        ")), "", {}},
  };
  for (const auto& c : cases) {
    if (auto* open = FindRainbowPlayerWindow(w)) delete open;
    const size_t before = f.history.Records().size();
    w.SetAddressText(c.link);
    RainbowPlayerWindow* window = OpenRainbowPlayerWindow(w, MakePlayRequest(c.link));
    auto& view = dynamic_cast<RecordingPageView&>(window->彩虹播放());
    if (c.played.empty()) {
      // The rainbow start page, to pick a video from.
      EXPECT_EQ(view.Loads(), QStringList{"http://rainbow.test/frank.php"}) << c.link;
      EXPECT_EQ(w.AddressText(), c.link);
    } else {
      EXPECT_EQ(w.AddressText(), c.played) << c.link;
      ASSERT_FALSE(view.Loads().isEmpty()) << c.link;
      EXPECT_EQ(view.Loads().last(), U("http://rb.test/p?v=" + EncodeBase64(c.played))) << c.link;
    }
    Records added(f.history.Records().begin() + long(before), f.history.Records().end());
    EXPECT_EQ(added, c.records) << c.link;
  }

  // qvod: the fixed sample page, whatever the link, and no record.
  delete FindRainbowPlayerWindow(w);
  const size_t before = f.history.Records().size();
  w.SetAddressText("qvod://1|AB|x.rmvb|");
  auto& view = dynamic_cast<RecordingPageView&>(OpenRainbowPlayerWindow(w, MakePlayRequest(w.AddressText()))->彩虹播放());
  EXPECT_EQ(view.Loads(),
            QStringList{QStringLiteral("http://sample.test/v6/qvod.html?qvod://4570066|"
                                       "9057EEFFCBE852CF33CBBE3FD45572E50C751A49|《变形金刚2》游戏预告片.rmvb|")});
  EXPECT_EQ(f.history.Records().size(), before);
  qunsetenv("LANZHOUBOX_SAMPLELINKHOST");
}

// The rainbow page's address comes from the site's bulletin: one that is
// no web address (a stranger's site sent a script) is never opened, and
// the user who asked to play is told; without one there is nothing to open.
TEST(RainbowPlayer, ABulletinAddressThatIsNoWebAddressIsRefusedAndTheUserTold) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  struct Case {
    Text base;
    const char* said;
  } cases[] = {
      {"javascript:alert(document.cookie)//", "拒绝"},
      {"data:text/html,<script>alert(1)</script>", "拒绝"},
      {"file:///etc/passwd?", "拒绝"},
      {"http://127.0.0.1:8620@evil.test/p?v=", "拒绝"},
      {"", "还没有读到彩虹播放页面的地址"},
  };
  for (const Case& c : cases) {
    if (auto* open = FindRainbowPlayerWindow(w)) delete open;
    f.desktop.messages.clear();
    w.SetRainbowBaseAddress(c.base);
    RainbowPlayerWindow* window = OpenRainbowPlayerWindow(w, MakePlayRequest("http://h/a/b.mp4"));
    auto& view = dynamic_cast<RecordingPageView&>(window->彩虹播放());
    EXPECT_TRUE(view.Loads().isEmpty()) << c.base << ": " << view.Loads().join(' ').toStdString();
    ASSERT_EQ(f.desktop.messages.size(), 1u) << c.base;
    EXPECT_TRUE(f.desktop.messages[0].text.contains(QString::fromUtf8(c.said)))
        << c.base << ": " << f.desktop.messages[0].text.toStdString();
  }
}

TEST(RainbowPlayer, WindowLayoutReuseAndTheDialogMode) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.SetRainbowBaseAddress("http://rb.test/p?v=");
  w.SetAddressText("http://h/one.mp4");
  f.ClearRecords();
  ASSERT_TRUE(w.hooks().rainbowMode);
  w.hooks().rainbowMode(MakePlayRequest(w.AddressText()));
  RainbowPlayerWindow* window = FindRainbowPlayerWindow(w);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("澜舟影视盒-v4.2QQ云点播 彩虹云点播核心   "));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList{"http://site.test"});
  EXPECT_EQ(f.view(ViewId::网络电视).Loads(), QStringList{"http://rainbow.test/frank.php"});
  EXPECT_FALSE(f.view(ViewId::网络电视).IsVisible());
  EXPECT_FALSE(f.view(ViewId::QQ网络电视).IsVisible());

  auto& view = dynamic_cast<RecordingPageView&>(window->彩虹播放());
  window->resize(800, 500);
  QApplication::processEvents();
  const QSize outer = window->frameGeometry().isValid() ? window->frameGeometry().size() : window->size();
  // Never past the window's own area (a frame makes the outer size larger).
  EXPECT_EQ(view.Geometry(),
            QRect(0, 0, std::min(outer.width() - 1, window->width()), std::min(outer.height() - 30, window->height())));

  // Opening it again plays the new link in the same window.
  w.SetAddressText("http://h/two.mp4");
  Choose(w, "彩虹模式");
  EXPECT_EQ(w.findChildren<RainbowPlayerWindow*>().size(), 1);
  EXPECT_EQ(view.Loads().last(), U("http://rb.test/p?v=" + EncodeBase64("http://h/two.mp4")));
}

TEST(Popups, ClonesOfTheTemplateLiveFiveSecondsAndTheTableNeverOverflows) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  auto& browser = f.view(ViewId::互联网浏览器A);
  auto& tmpl = f.view(ViewId::互联网浏览器B);
  auto* handler = w.findChild<PopupHandler*>();
  ASSERT_NE(handler, nullptr);
  PopupClones& clones = handler->Clones();
  // Started before the first clone's five seconds begin.
  QElapsedTimer clock;
  clock.start();

  PageView* first = browser.RequestNewWindow();
  PageView* second = browser.RequestNewWindow();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(clones.count, 2);
  EXPECT_EQ(clones.Slot(1).get(), first);
  EXPECT_EQ(clones.Slot(2).get(), second);
  EXPECT_TRUE(first->IsVisible());
  EXPECT_EQ(first->Geometry(), tmpl.Geometry());
  EXPECT_FALSE(tmpl.IsVisible());  // the template itself is never shown
  EXPECT_TRUE(tmpl.Loads().isEmpty());

  // A failed copy still counts, binds nothing.
  tmpl.failClones = true;
  EXPECT_EQ(browser.RequestNewWindow(), nullptr);
  EXPECT_EQ(clones.count, 3);
  tmpl.failClones = false;

  // The table is full: no clone, no window, no crash.
  clones.count = PopupClones::kSlots;
  const size_t clonesBefore = tmpl.clones.size();
  EXPECT_EQ(browser.RequestNewWindow(), nullptr);
  EXPECT_EQ(clones.count, PopupClones::kSlots + 1);
  EXPECT_EQ(tmpl.clones.size(), clonesBefore);

  // The UI keeps running during the five seconds; then every clone is gone.
  // A loaded machine only delays the end: the clones are checked alive
  // only while the five seconds are surely not over, and gone once they
  // are (a coarse timer may fire up to 5% early).
  QTest::qWait(1000);
  if (clock.elapsed() < 4000) EXPECT_FALSE(first->IsDestroyed());
  QTRY_VERIFY_WITH_TIMEOUT(first->IsDestroyed() && second->IsDestroyed(), 60000);
  EXPECT_GE(clock.elapsed(), 4750);
  EXPECT_FALSE(first->IsVisible());
}

TEST(Popups, TheWindowGoingDestroysEveryCloneBeforeDroppingIt) {
  QStringList cloneCalls;
  struct Clone : RecordingPageView {
    QStringList* out;
    explicit Clone(QStringList* o) : RecordingPageView(QStringLiteral("clone"), PageViewKind::Browser), out(o) {}
    ~Clone() override { *out = calls; }
  };
  MainWindowFixture f;
  PopupClones& clones = f.window->findChild<PopupHandler*>()->Clones();
  clones.count = 1;
  clones.Slot(1) = std::make_unique<Clone>(&cloneCalls);
  f.window.reset();
  EXPECT_EQ(cloneCalls, QStringList({"destroy"}));
}

// Pages of the box's services come through the window's fetcher: a fake
// one stands in for the random-page service here.
TEST(RandomButton, ReadsTheRandomPageThroughTheWindowsPageFetcher) {
  struct FakePages : PageFetcher {
    std::vector<Text> asked;
    Text Fetch(const Text& address) override {
      asked.push_back(address);
      return "<input type=\"text\" name=\"u\" size=\"70\" value=\"http://v.test/a.mp4?x=1&amp;y=2\">";
    }
  } pages;
  MainWindowFixture f([&](MainWindowServices& s) { s.pages = &pages; });
  qputenv("LANZHOUBOX_RANDOMPAGEHOST", "http://random.test");
  MainWindowFixture::WhenDialogOpen([&] { f.window->ClosePlayChoiceDialog(); });
  QTest::mouseClick(f.window->随机(), Qt::LeftButton);
  qunsetenv("LANZHOUBOX_RANDOMPAGEHOST");
  EXPECT_EQ(pages.asked, std::vector<Text>{"http://random.test/?rand"});
  EXPECT_EQ(f.window->AddressText(), "http://v.test/a.mp4?x=1&y=2");
  EXPECT_EQ(f.clipboard.text, f.window->AddressText());
}

// A channel runs only when chosen: a wheel turn over the closed box and an
// arrow key on it run nothing (the arrow opens the list); a choice in the
// open list runs the chosen channel.
TEST(ChannelSelector, OnlyADeliberateChoiceRunsAChannel) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.show();
  QComboBox* box = w.组合框2();
  f.ClearRecords();
  int activations = 0;
  QObject::connect(box, &QComboBox::activated, &w, [&] { ++activations; });

  for (int delta : {-120, -120, 120}) {
    const QPointF at(box->width() / 2.0, box->height() / 2.0);
    QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
  }
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(activations, 0);
  for (auto& [name, v] : f.views) EXPECT_TRUE(v->Loads().isEmpty()) << name.toStdString();
  EXPECT_EQ(FindRainbowPlayerWindow(w), nullptr);

  box->setFocus();
  QTest::keyClick(box, Qt::Key_Down);
  EXPECT_EQ(activations, 0);
  EXPECT_EQ(box->currentIndex(), 0);
  ASSERT_TRUE(box->view()->isVisible()) << "the arrow key opens the list";
  EXPECT_EQ(FindRainbowPlayerWindow(w), nullptr);

  // Down to 彩虹模式 in the open list, Enter: that channel runs, once.
  QTest::keyClick(box->view(), Qt::Key_Down);
  EXPECT_EQ(activations, 0);
  QTest::keyClick(box->view(), Qt::Key_Return);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(box->currentText(), QStringLiteral("彩虹模式"));
  EXPECT_NE(FindRainbowPlayerWindow(w), nullptr);
}

// With 置顶开 the rainbow window shares the main window's top layer (a
// window of the normal layer would open behind it), both when it opens
// and when 置顶 is switched while it is open.
TEST(RainbowPlayer, StaysAboveATopMostMainWindow) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.show();
  QTest::mouseClick(w.置顶(), Qt::LeftButton);
  ASSERT_TRUE(w.IsTopMost());
  w.SetAddressText("http://h/one.mp4");
  Choose(w, "彩虹模式");
  RainbowPlayerWindow* window = FindRainbowPlayerWindow(w);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(window->windowHandle()->transientParent(), w.windowHandle()) << "kept above its main window";

  QTest::mouseClick(w.置顶(), Qt::LeftButton);
  EXPECT_FALSE(w.IsTopMost());
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window->isVisible());
  QTest::mouseClick(w.置顶(), Qt::LeftButton);
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window->isVisible());
}

// 随机 with a service that gives no link: 地址 says what the box waits
// for while it waits, then the user is told in Chinese; 地址 and the
// clipboard are as they were and no dialog opens.
TEST(RandomButton, ShowsTheWaitAndGivesUpWithAMessage) {
  struct SilentService : PageFetcher {
    MainWindow* w = nullptr;
    QString addressDuringWait;
    bool buttonEnabledDuringWait = true;
    int seconds = 0;
    Text Fetch(const Text&) override { return {}; }
    Text FetchWithin(const Text&, int within) override {
      seconds = within;
      addressDuringWait = w->地址()->text();
      buttonEnabledDuringWait = w->随机()->isEnabled();
      return {};
    }
  } pages;
  MainWindowFixture f([&](MainWindowServices& s) { s.pages = &pages; });
  pages.w = f.window.get();
  f.window->SetAddressText("http://v.test/before.mp4");
  f.clipboard.text = "copied words";
  int dialogs = 0;
  MainWindowFixture::WhenDialogOpen([&] {
    ++dialogs;
    f.window->ClosePlayChoiceDialog();
  });
  QTest::mouseClick(f.window->随机(), Qt::LeftButton);
  EXPECT_EQ(pages.addressDuringWait, RandomWaitText());
  EXPECT_FALSE(pages.buttonEnabledDuringWait);
  EXPECT_EQ(pages.seconds, kRandomWaitSeconds);
  EXPECT_TRUE(f.window->随机()->isEnabled());
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  EXPECT_EQ(f.desktop.messages[0].text, RandomFailedText(false));
  EXPECT_EQ(f.window->AddressText(), "http://v.test/before.mp4");
  EXPECT_EQ(f.clipboard.text, "copied words");
  EXPECT_TRUE(f.clipboard.writes.empty());
  EXPECT_EQ(dialogs, 0);
}

// While the list page is read 组合框3 says so; a page without rows (or no
// answer) is said to be that, not left as an empty list.
TEST(VideoListPicker, ShowsTheWaitAndAnEmptyList) {
  struct EmptyPages : PageFetcher {
    QComboBox* list = nullptr;
    QString during;
    int seconds = 0;
    Text Fetch(const Text&) override { return {}; }
    Text FetchWithin(const Text&, int within) override {
      seconds = within;
      during = list->currentText();
      return {};
    }
  } pages;
  QComboBox list;
  list.setEditable(true);
  pages.list = &list;
  RegexHelper rows;
  FillVideoListItems(pages, "http://rainbow.test/frank.php?rand_bt", rows, &list);
  EXPECT_EQ(pages.during, VideoListWaitText());
  EXPECT_EQ(pages.seconds, kVideoListWaitSeconds);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.currentText(), VideoListEmptyText());
}
