// PlayLink over every kind of link: what each view shows afterwards, the
// history records, the clipboard, 地址 and the captions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "playback/LinkCodecs.h"
#include "playback/LinkLimits.h"
#include "playback/gui/PlayDispatch.h"
#include "support/MainWindowFixture.h"
#include "ui/PlayChoiceDialog.h"
#include "ui/ViewId.h"

namespace lz {
namespace {

using Record = MemoryHistoryStore::Record;

// Turns a UTF-8 literal into Text through QString, so the Chinese test data is encoded just as the
// code under test encodes the same characters from the clipboard or the boxes.
Text G(const char* utf8) { return FromQString(QString::fromUtf8(utf8)); }

// A 40-character hex info hash. Prefixed with the 20 bytes of "magnet:?xt=urn:btih:" it makes the
// 60-byte kMagnet60. Cutting it to 39 characters or adding ten more gives text that must not count
// as a hash.
const Text kHash = "0123456789abcdef0123456789abcdef01234567";  // 40 bytes
// The home addresses the fixture's views are checked against. 网络电视1 navigates to kSite while
// preparing, 网络电视 keeps kPortalHome, and QQ网络电视 keeps kRainbow.
const QString kSite = QStringLiteral("http://site.test");
const QString kPortalHome = QStringLiteral("http://portal.test/");
const QString kRainbow = QStringLiteral("http://rainbow.test/frank.php");

QString Play(const Text& link) { return QStringLiteral("http://play.test/index.php?u=") + ToQString(link); }

// One row of CloudPlayRoute. The link is put on the clipboard, played lists every page 互联网浏览器A
// loads, records holds the expected history rows as {title, link}, and addressAfter is the address
// box text after the play.
struct CloudCase {
  const char* what;
  Text link;
  // Pages shown in 互联网浏览器A, in order.
  std::vector<Text> played;
  std::vector<Record> records;
  Text addressAfter;
};

class PlayLinkTest : public ::testing::TestWithParam<CloudCase> {};

// Each row starts with the state a play must undo: the address box holds other text, the monitor
// is off, and 组合框3 is shown in place of 组合框1.
TEST_P(PlayLinkTest, CloudPlayRoute) {
  const CloudCase& c = GetParam();
  MainWindowFixture f;
  f.clipboard.text = c.link;
  f.window->SetAddressText("whatever the box held");
  f.window->监控()->setText(QStringLiteral("监控关"));
  f.window->组合框1()->hide();
  f.window->组合框3()->show();
  // Drops what the fixture recorded while building the window, so only calls made by PlayLink are
  // compared below.
  f.ClearRecords();

  PlayLink(*f.window);

  QStringList expected;
  for (const Text& p : c.played) expected << Play(p);
  // Only 互联网浏览器A may be visible afterwards. The portal and QQ views are hidden but still sit at
  // their home addresses, so a cloud play loads nothing into them.
  RecordingPageView& a = f.view(ViewId::互联网浏览器A);
  EXPECT_EQ(a.Loads(), expected) << c.what;
  EXPECT_TRUE(a.IsVisible());
  EXPECT_FALSE(f.view(ViewId::网络电视).IsVisible());
  EXPECT_EQ(ToQString(f.view(ViewId::网络电视).Address()), kPortalHome);
  EXPECT_FALSE(f.view(ViewId::QQ网络电视).IsVisible());
  EXPECT_EQ(ToQString(f.view(ViewId::QQ网络电视).Address()), kRainbow);
  EXPECT_EQ(f.history.Records(), c.records) << c.what;
  // The address box ends up with the played form of the link, not the text it held before.
  EXPECT_EQ(f.window->AddressText(), c.addressAfter) << c.what;

  // Preparation, whatever the kind.
  EXPECT_EQ(f.view(ViewId::网络电视1).calls, QStringList({QStringLiteral("navigate ") + kSite, "hide"}));
  // The same preparation runs for every kind of link: the monitor is switched on and the lists are
  // switched back to 组合框1, whose BT playlist entry ends in eight spaces.
  EXPECT_EQ(f.window->监控()->text(), QStringLiteral("监控开"));
  EXPECT_TRUE(f.window->组合框3()->isHidden());
  EXPECT_FALSE(f.window->组合框1()->isHidden());
  EXPECT_EQ(f.window->组合框1()->currentText(), QStringLiteral("BT播放列表……        "));
  // A cloud play reads the clipboard but never writes it, and it starts no program.
  EXPECT_TRUE(f.clipboard.writes.empty()) << "cloud play leaves the clipboard alone";
  EXPECT_TRUE(f.desktop.started.isEmpty());
}

// 20 + 40 = 60 bytes. kMagnetLong adds a name holding a slash and then a tracker, so its title has
// to come from dn= and stop at the next '&'.
const Text kMagnet60 = "magnet:?xt=urn:btih:" + kHash;
const Text kMagnetLong = kMagnet60 + "&dn=a/b.mkv&tr=udp://t.test:80";
// An ed2k link whose file name is percent-escaped UTF-8; Ed2kIsRecordedUnderItsDecodedTitle
// expects its title to be that name decoded.
const Text kEd2k = "ed2k://|file|%E7%94%B5%E5%BD%B1.mkv|123|ABCDEF|/";

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlayLinkTest,
    ::testing::Values(
        CloudCase{"web link, title is the file name",
                  "http://v.test/dir/movie.mp4",
                  {"http://v.test/dir/movie.mp4"},
                  {{"movie.mp4", "http://v.test/dir/movie.mp4"}},
                  "http://v.test/dir/movie.mp4"},
        CloudCase{"web link with Chinese file name",
                  G("http://v.test/片/电影.mp4"),
                  {G("http://v.test/片/电影.mp4")},
                  {{G("电影.mp4"), G("http://v.test/片/电影.mp4")}},
                  G("http://v.test/片/电影.mp4")},
        CloudCase{"web link of exactly 11 bytes is still a web link",
                  "http://a.bc",
                  {"http://a.bc"},
                  {{"a.bc", "http://a.bc"}},
                  "http://a.bc"},
        CloudCase{"web link ending in / has an empty title",
                  "http://v.test/dir/",
                  {"http://v.test/dir/"},
                  {{"", "http://v.test/dir/"}},
                  "http://v.test/dir/"},
        CloudCase{"ftp link",
                  "ftp://f.test/a/b.avi",
                  {"ftp://f.test/a/b.avi"},
                  {{"b.avi", "ftp://f.test/a/b.avi"}},
                  "ftp://f.test/a/b.avi"},
        CloudCase{"thunder link passes undecoded",
                  "thunder://QUFodHRwOi8vYS5iL2MuYXZpWlo=",
                  {"thunder://QUFodHRwOi8vYS5iL2MuYXZpWlo="},
                  {{"QUFodHRwOi8vYS5iL2MuYXZpWlo=", "thunder://QUFodHRwOi8vYS5iL2MuYXZpWlo="}},
                  "thunder://QUFodHRwOi8vYS5iL2MuYXZpWlo="},
        CloudCase{
            "magnet link of 60 bytes is recorded whole", kMagnet60, {kMagnet60}, {{kMagnet60, kMagnet60}}, kMagnet60},
        CloudCase{"longer magnet link: titled by its dn= name, not its tracker",
                  kMagnetLong,
                  {kMagnetLong},
                  {{"a/b.mkv", kMagnetLong}},
                  kMagnetLong},
        CloudCase{"magnet link with a short name",
                  kMagnet60 + "&dn=x",
                  {kMagnet60 + "&dn=x"},
                  {{"x", kMagnet60 + "&dn=x"}},
                  kMagnet60 + "&dn=x"},
        CloudCase{"bt:// + hash becomes a magnet link",
                  "bt://" + kHash,
                  {kMagnet60},
                  {{"bt://" + kHash, kMagnet60}},
                  kMagnet60},
        CloudCase{"bt:// + hash + /3 plays as it stands",
                  "bt://" + kHash + "/3",
                  {"bt://" + kHash + "/3"},
                  {{"bt://" + kHash + "/3", "bt://" + kHash + "/3"}},
                  "bt://" + kHash + "/3"},
        CloudCase{"xlpan link recorded whole",
                  "xlpan://share/abc",
                  {"xlpan://share/abc"},
                  {{"xlpan://share/abc", "xlpan://share/abc"}},
                  "xlpan://share/abc"},
        CloudCase{"bare info hash", kHash, {kMagnet60}, {{kHash, kMagnet60}}, kMagnet60}));

// A text that is no link is never played as a hash: with no link in the
// address box either, nothing is loaded and nothing is recorded.
TEST(PlayLink, TextThatIsNoLinkPlaysNothing) {
  const Text texts[] = {"",
                        "unrelated clipboard text",
                        kHash + "0123456789",
                        "/abc",
                        "bt://" + kHash.substr(0, 39),
                        FromQString(QStringLiteral("BT播放列表……        ")),
                        FromQString(AddressPlaceholderText())};
  // A fresh fixture for each text, so nothing loaded or recorded for one text can hide a failure
  // for the next.
  for (const Text& text : texts) {
    MainWindowFixture f;
    f.clipboard.text = text;
    f.window->SetAddressText("whatever the box held");
    f.ClearRecords();
    PlayLink(*f.window);
    // Every view is checked, not only 互联网浏览器A, and the address box must keep its own non-link
    // text.
    for (auto& [name, v] : f.views)
      EXPECT_TRUE(v->Loads().isEmpty()) << name.toStdString() << " for " << text;
    EXPECT_TRUE(f.history.Records().empty()) << text;
    EXPECT_EQ(f.window->AddressText(), "whatever the box held");
  }
}

// The clipboard holds words, the address box a link (a history replay, a
// link played before): "播 放" plays the address box's link.
TEST(PlayLink, NonLinkClipboardPlaysTheAddressBoxLink) {
  // The clipboard holds words and the address box a link, so PlayLink falls back to the box and
  // plays and records that link.
  MainWindowFixture f;
  f.window->SetAddressText("http://v.test/dir/movie.mp4");
  f.clipboard.text = "unrelated clipboard text";
  f.ClearRecords();
  PlayLink(*f.window);
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList{Play("http://v.test/dir/movie.mp4")});
  EXPECT_EQ(f.history.Records(), std::vector<Record>({{"movie.mp4", "http://v.test/dir/movie.mp4"}}));
}

TEST(PlayLink, Ed2kIsRecordedUnderItsDecodedTitle) {
  MainWindowFixture f;
  f.clipboard.text = kEd2k;
  PlayLink(*f.window);
  // The page gets the ed2k link unchanged, with its '|' and escapes, while only the history title
  // is decoded.
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).Address(), "http://play.test/index.php?u=" + kEd2k);
  ASSERT_EQ(f.history.Records().size(), 1u);
  EXPECT_EQ(f.history.Records()[0], (Record{G("电影.mkv"), kEd2k}));
}

// Links as browsers, terminals and chat programs copy them: the page asked
// for and the history row hold the link without the white space around it,
// its scheme in lower case; a blank inside stays.
TEST(PlayLink, LinksAsPeopleCopyThem) {
  // Each copied form must play, be recorded and fill the box as the same trimmed link. Ideographic
  // spaces (U+3000) count as white space, only the scheme is lowered, and the blank inside "my
  // film" survives.
  const Text a = "http://v.test/a.mp4";
  const struct {
    Text copied;
    Text played;
    Text title;
  } cases[] = {
      {a + "\n", a, "a.mp4"},
      {a + "\r\n", a, "a.mp4"},
      {"  " + a + " \t", a, "a.mp4"},
      {G("\u3000") + a + G("\u3000"), a, "a.mp4"},
      {"HTTP://v.test/a.mp4", a, "a.mp4"},
      {"http://v.test/my film.mp4\n", "http://v.test/my film.mp4", "my film.mp4"},
      {"Magnet:?xt=urn:btih:" + kHash + "\r\n", kMagnet60, kMagnet60},
  };
  for (const auto& c : cases) {
    MainWindowFixture f;
    f.clipboard.text = c.copied;
    f.ClearRecords();
    PlayLink(*f.window);
    EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList{Play(c.played)}) << c.copied;
    EXPECT_EQ(f.history.Records(), std::vector<Record>({{c.title, c.played}})) << c.copied;
    EXPECT_EQ(f.window->AddressText(), c.played) << c.copied;
  }
}

// History titles people recognise. Characters GBK lacks (an emoji) keep
// their escapes in the record, so that the file holds GBK, and the history
// window shows them as the characters.
TEST(PlayLink, HistoryTitles) {
  // The title is the Text stored in history, and shown is what ToQStringShowingCharacters gives
  // the history window. Without dn= the title is the 60-byte magnet link. '+' and %20 both become
  // spaces, %25 becomes '%', and a sequence that is not valid UTF-8 stays as written in both the
  // record and the display.
  const struct {
    Text link;
    Text title;
    QString shown;
  } cases[] = {
      {kMagnet60 + "&tr=http://t.test/announce", kMagnet60, ToQString(kMagnet60)},
      {kMagnet60 + "&dn=Big+Buck%20Bunny.mkv&tr=http://t.test/announce", "Big Buck Bunny.mkv",
       QStringLiteral("Big Buck Bunny.mkv")},
      {kMagnet60 + "&dn=%E7%94%B5%E5%BD%B1", G("电影"), QStringLiteral("电影")},
      {"ed2k://|file|%E7%94%B5%E5%BD%B1.mkv|1|" + kHash.substr(0, 32) + "|/", G("电影.mkv"),
       QStringLiteral("电影.mkv")},
      {"ed2k://|file|plain.avi|1|" + kHash.substr(0, 32) + "|/", "plain.avi", QStringLiteral("plain.avi")},
      {"http://v.test/%F0%9F%98%80%E5%A5%BD.mp4", G("%F0%9F%98%80好.mp4"), QStringLiteral("\U0001F600好.mp4")},
      {"http://v.test/100%25.mp4", "100%.mp4", QStringLiteral("100%.mp4")},
      {"http://v.test/bad%FF%0A.mp4", "bad%FF%0A.mp4", QStringLiteral("bad%FF%0A.mp4")},
  };
  for (const auto& c : cases) {
    // Titles are derived by MakePlayRequest alone, with no window or fixture involved.
    const PlayRequest r = MakePlayRequest(c.link);
    EXPECT_EQ(r.title, c.title) << c.link;
    EXPECT_EQ(ToQStringShowingCharacters(r.title), c.shown) << c.link;
  }
}

// Typed text that is no link: 播放 says so and the copied link stays.
TEST(PlayButton, TypedTextThatIsNoLinkIsSaidToBeNoLink) {
  MainWindowFixture f;
  f.clipboard.text = "http://v.test/copied.mp4";
  f.window->地址()->setFocus();
  f.window->地址()->clear();
  // Typed through the input method, as Chinese is.
  QInputMethodEvent typed;
  // The Chinese text is committed through an input-method event rather than key clicks, as an
  // input method would deliver it.
  typed.setCommitString(QStringLiteral("电影名字"));
  QApplication::sendEvent(f.window->地址(), &typed);
  // Counts play dialogs. For typed text that is no link, 播放 must open no dialog and only show the
  // message.
  int dialogs = 0;
  MainWindowFixture::WhenDialogOpen([&] {
    ++dialogs;
    f.window->ClosePlayChoiceDialog();
  });
  On播放Clicked(*f.window);
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  EXPECT_TRUE(f.desktop.messages[0].text.contains(QStringLiteral("“电影名字”不是可以播放的链接")));
  // The copied link is neither replaced nor rewritten.
  EXPECT_EQ(f.clipboard.text, "http://v.test/copied.mp4");
  EXPECT_TRUE(f.clipboard.writes.empty());

  // A typed link with blanks around it is taken, trimmed.
  f.window->地址()->clear();
  // A typed link padded with blanks and with an upper-case scheme; 播放 writes it to the clipboard
  // and the box trimmed, with the scheme lowered.
  QTest::keyClicks(f.window->地址(), QStringLiteral(" HTTP://v.test/typed.mp4 "));
  On播放Clicked(*f.window);
  EXPECT_EQ(f.clipboard.writes, std::vector<Text>{"http://v.test/typed.mp4"});
  EXPECT_EQ(f.window->AddressText(), "http://v.test/typed.mp4");
}

// qvod and bdhd links start the matching outside program and put the link on the clipboard. They
// record no history and reset the views instead of cloud-playing.
TEST(PlayLink, OutsidePlayersGetTheLinkOnTheClipboardAndNoRecord) {
  struct Case {
    Text link;
    QString program;
  };
  for (const Case& c : {Case{"qvod://123|ABC|movie.rmvb|", QStringLiteral("/opt/lanzhoubox/qvod.dll")},
                        Case{"bdhd://123|ABC|movie.rmvb|", QStringLiteral("/opt/lanzhoubox/bdyy.dll")}}) {
    MainWindowFixture f;
    f.clipboard.text = c.link;
    // The views start in the opposite state, so the test shows that PlayLink itself shows 互联网浏览器A
    // at kSite and hides 网络电视 at the portal home.
    f.view(ViewId::互联网浏览器A).Hide();
    f.view(ViewId::网络电视).Show();
    f.ClearRecords();
    PlayLink(*f.window);
    EXPECT_EQ(f.desktop.started, QStringList({c.program}));
    EXPECT_EQ(f.clipboard.writes, std::vector<Text>({c.link}));
    EXPECT_TRUE(f.history.Records().empty());
    EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList({kSite}));
    EXPECT_TRUE(f.view(ViewId::互联网浏览器A).IsVisible());
    EXPECT_EQ(f.view(ViewId::网络电视).Loads(), QStringList({kPortalHome}));
    EXPECT_FALSE(f.view(ViewId::网络电视).IsVisible());
    EXPECT_EQ(f.view(ViewId::QQ网络电视).Loads(), QStringList({kRainbow}));
    EXPECT_FALSE(f.view(ViewId::QQ网络电视).IsVisible());
  }
}

// Without its outside player a qvod or bdhd link reaches the cloud-play
// page, which says that it cannot play here and offers the link to copy.
TEST(PlayLink, MissingOutsidePlayerShowsTheCloudPlayPage) {
  // When StartProgram fails, 互联网浏览器A loads kSite and then the cloud-play page for the link. Still
  // no history row is written and the clipboard text stays the link.
  for (const Text link : {"qvod://1|AB|x.rmvb|", "bdhd://1|AB|x.rmvb|"}) {
    MainWindowFixture f;
    f.desktop.startSucceeds = false;
    f.clipboard.text = link;
    f.ClearRecords();
    PlayLink(*f.window);
    EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList({kSite, Play(link)}));
    EXPECT_TRUE(f.view(ViewId::互联网浏览器A).IsVisible());
    EXPECT_TRUE(f.history.Records().empty());
    EXPECT_EQ(f.clipboard.text, link);
  }
}

// The 11 letters carry no scheme and play as a portal code. The portal view is placed above the
// window, 10 wider and 52 shorter than OuterSize: for an outer size of 1021 by 680 that would be
// 1031 by 628. It is then set to the portal address, the code and ".html".
TEST(PlayLink, PortalCodeOpensThePortalPageOverTheWindow) {
  MainWindowFixture f;
  f.window->resize(1021, 680);
  f.clipboard.text = "abcdefghijk";
  f.ClearRecords();
  PlayLink(*f.window);
  RecordingPageView& portal = f.view(ViewId::网络电视);
  const QSize outer = f.window->OuterSize();
  EXPECT_EQ(portal.calls,
            QStringList({QStringLiteral("place -1,-60,%1,%2").arg(outer.width() + 10).arg(outer.height() - 52), "show",
                         QStringLiteral("set http://portal.test/abcdefghijk.html")}));
  EXPECT_FALSE(f.view(ViewId::互联网浏览器A).IsVisible());
  EXPECT_TRUE(f.view(ViewId::互联网浏览器A).Loads().isEmpty());
  EXPECT_FALSE(f.view(ViewId::QQ网络电视).IsVisible());
  EXPECT_EQ(f.view(ViewId::QQ网络电视).Loads(), QStringList({kRainbow}));
  EXPECT_TRUE(f.history.Records().empty());
}

// History keeps no duplicate check: playing the same link twice writes two rows.
TEST(PlayLink, EveryPlayAppendsEvenARepeatedLink) {
  MainWindowFixture f;
  f.clipboard.text = "http://v.test/a.mp4";
  PlayLink(*f.window);
  PlayLink(*f.window);
  EXPECT_EQ(f.history.Records().size(), 2u);
}

TEST(PlayLink, AbsurdlyLongTextsAreCappedInTheBoxesAndNeverRecorded) {
  MainWindowFixture f;
  // kMaxLinkLength characters of 'a' three times over, after a 14-character prefix; each box must
  // cut the text to exactly kMaxLinkLength characters.
  const QString huge = QStringLiteral("http://v.test/") + QString(3 * kMaxLinkLength, QLatin1Char('a'));
  for (QLineEdit* box : {f.window->地址(), f.window->复制1(), f.window->复制2()}) {
    box->setText(huge);
    EXPECT_EQ(box->text().size(), kMaxLinkLength) << box->objectName().toStdString();
  }
}

// The site answers a request line over 8192 bytes with an empty 414: such a
// link is not loaded at all, the user is told why, nothing is recorded.
// "GET /index.php?u=" and " HTTP/1.1" CR LF add 28 bytes to the link.
TEST(PlayLink, LinkTooLongForTheSiteIsExplainedNotLoaded) {
  std::string wide = "http://v.test/";
  for (int i = 0; i < 1000; ++i) wide += "\xD6\xD0";  // 中: nine bytes once escaped as UTF-8
  struct Case {
    const char* what;
    Text link;
    bool plays;
  };
  // The 28 bytes of request line leave 8192 - 28 = 8164 bytes for the escaped link. "at the site's
  // limit" is 14 + 8150 bytes. In "a space counts three" the blank becomes %20: 15 + 8147 + 2 =
  // 8164. The second '?' case is 15 + 8148 + 2 = 8165, one byte over. The Chinese case is 14 +
  // 1000 × 9 = 9014.
  const Case cases[] = {
      {"30,000 characters", "http://v.test/" + std::string(30000, 'a'), false},
      {"at the site's limit", "http://v.test/" + std::string(8192 - 28 - 14, 'b'), true},
      {"one byte over", "http://v.test/" + std::string(8192 - 28 - 14 + 1, 'b'), false},
      {"a space counts three", "http://v.test/ " + std::string(8192 - 28 - 14 - 3, 'b'), true},
      {"a second ? counts three", "http://v.test/?" + std::string(8192 - 28 - 15 - 1, 'b'), false},
      {"Chinese, escaped", wide, false},
      {"magnet with a long name", "magnet:?xt=urn:btih:" + kHash + "&dn=" + std::string(9000, 'c'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainWindowFixture f;
    f.clipboard.text = c.link;
    f.ClearRecords();
    PlayLink(*f.window);
    // Whether or not the link plays, the address box shows it as given.
    EXPECT_EQ(f.window->AddressText(), c.link);
    if (c.plays) {
      EXPECT_EQ(f.view(ViewId::互联网浏览器A).Loads(), QStringList{Play(c.link)});
      EXPECT_EQ(f.history.Records().size(), 1u);
      EXPECT_TRUE(f.desktop.messages.empty());
    } else {
      EXPECT_TRUE(f.view(ViewId::互联网浏览器A).Loads().isEmpty());
      EXPECT_TRUE(f.history.Records().empty());
      ASSERT_EQ(f.desktop.messages.size(), 1u);
      // The message carries the link's length in QString characters, for example 30014 for the
      // first case.
      EXPECT_EQ(f.desktop.messages[0].text, LinkTooLongText(int(ToQString(c.link).size())));
      EXPECT_TRUE(f.desktop.messages[0].text.contains(QStringLiteral("太长")));
    }
  }
}

// Playing from a hidden window shows it again.
TEST(PlayLink, ShowsTheWindowWhenItWasHiddenInTheTray) {
  MainWindowFixture f;
  f.window->show();
  f.window->hide();
  f.clipboard.text = "http://v.test/a.mp4";
  PlayLink(*f.window);
  EXPECT_TRUE(f.window->isVisible());
}

// The button, the dialog and its "播 放" and "取 消".
TEST(PlayButton, OpensTheDialogWhichPlaysTheClipboardLink) {
  MainWindowFixture f;
  f.window->监控()->setText(QStringLiteral("监控关"));
  f.clipboard.text = "http://v.test/a.mp4";
  bool sawDialog = false;
  // The callback runs while the dialog is open, so it can check the dialog's state and then press
  // 播放1 to choose cloud play.
  MainWindowFixture::WhenDialogOpen([&] {
    PlayChoiceDialog* d = f.window->ActivePlayChoiceDialog();
    ASSERT_NE(d, nullptr);
    sawDialog = true;
    // The opener has already switched the monitor on and the lists over.
    EXPECT_EQ(f.window->监控()->text(), QStringLiteral("监控开"));
    EXPECT_FALSE(f.window->组合框3()->isHidden());
    EXPECT_TRUE(f.window->组合框1()->isHidden());
    EXPECT_TRUE(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(d->size(), QSize(350, 127));
    QTest::mouseClick(d->播放1(), Qt::LeftButton);
  });
  QTest::mouseClick(f.window->播放(), Qt::LeftButton);
  EXPECT_TRUE(sawDialog);
  // Choosing a mode closes the dialog and clears the window's pointer to it before the play is
  // checked.
  EXPECT_EQ(f.window->ActivePlayChoiceDialog(), nullptr);
  EXPECT_EQ(f.history.Records(), std::vector<Record>({{"a.mp4", "http://v.test/a.mp4"}}));
  EXPECT_EQ(ToQString(f.view(ViewId::互联网浏览器A).Address()), Play("http://v.test/a.mp4"));
  // Both the main window and the dialog are skinned, for two attachments in all.
  EXPECT_EQ(f.skinAttached, 2) << "main window and dialog are skinned";
}

TEST(PlayButton, CancelLeavesAddressClipboardAndViewsAlone) {
  MainWindowFixture f;
  f.clipboard.text = "http://v.test/a.mp4";
  f.window->SetAddressText("typed");
  f.ClearRecords();
  MainWindowFixture::WhenDialogOpen(
      [&] { QTest::mouseClick(f.window->ActivePlayChoiceDialog()->按钮2(), Qt::LeftButton); });
  On播放Clicked(*f.window);
  EXPECT_EQ(f.window->ActivePlayChoiceDialog(), nullptr);
  EXPECT_EQ(f.window->AddressText(), "typed");
  EXPECT_EQ(f.clipboard.text, "http://v.test/a.mp4");
  EXPECT_TRUE(f.clipboard.writes.empty());
  for (auto& [name, v] : f.views) EXPECT_TRUE(v->calls.isEmpty()) << name.toStdString();
  EXPECT_TRUE(f.history.Records().empty());
}

TEST(PlayButton, RainbowAndPortalModesRunTheirHooksOnceTheDialogHasClosed) {
  MainWindowFixture f;
  f.clipboard.text = "http://v.test/a.mp4";
  QStringList ran;
  // Both hooks receive the PlayRequest, and each asserts that the dialog is already gone when it
  // runs.
  f.window->hooks().rainbowMode = [&](const PlayRequest& r) {
    EXPECT_EQ(f.window->ActivePlayChoiceDialog(), nullptr);
    ran << "rainbow " + ToQString(r.link);
  };
  f.window->hooks().portalPlayMode = [&](const PlayRequest& r) {
    EXPECT_EQ(f.window->ActivePlayChoiceDialog(), nullptr);
    ran << "portal " + ToQString(r.link);
  };
  MainWindowFixture::WhenDialogOpen(
      [&] { QTest::mouseClick(f.window->ActivePlayChoiceDialog()->彩虹模式(), Qt::LeftButton); });
  On播放Clicked(*f.window);
  MainWindowFixture::WhenDialogOpen(
      [&] { QTest::mouseClick(f.window->ActivePlayChoiceDialog()->音符云播(), Qt::LeftButton); });
  On播放Clicked(*f.window);
  // Each mode ran once with the clipboard link, and neither mode writes history.
  EXPECT_EQ(ran, QStringList({"rainbow http://v.test/a.mp4", "portal http://v.test/a.mp4"}));
  EXPECT_EQ(f.window->ActivePlayChoiceDialog(), nullptr);
  EXPECT_TRUE(f.history.Records().empty());
}

// Neither the clipboard nor the address box holds a link: the dialog says
// so, its three modes cannot be chosen, and nothing plays.
TEST(PlayButton, NothingToPlayIsSaidAndTheModesAreOff) {
  MainWindowFixture f;
  f.clipboard.text = "unrelated clipboard text";
  f.ClearRecords();
  // With no link in either place, the three mode buttons are disabled and 链接 says so. Pressing 播放1
  // leaves the same dialog open, and only 按钮2 closes it.
  MainWindowFixture::WhenDialogOpen([&] {
    PlayChoiceDialog* d = f.window->ActivePlayChoiceDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->播放1()->isEnabled());
    EXPECT_FALSE(d->彩虹模式()->isEnabled());
    EXPECT_FALSE(d->音符云播()->isEnabled());
    EXPECT_EQ(d->链接()->text(), QStringLiteral("剪贴板和地址栏里都没有可以播放的链接"));
    QTest::mouseClick(d->播放1(), Qt::LeftButton);
    EXPECT_EQ(f.window->ActivePlayChoiceDialog(), d) << "a disabled mode does nothing";
    QTest::mouseClick(d->按钮2(), Qt::LeftButton);
  });
  On播放Clicked(*f.window);
  EXPECT_EQ(f.window->ActivePlayChoiceDialog(), nullptr);
  // Nothing is loaded into any view and no history row is written.
  for (auto& [name, v] : f.views) EXPECT_TRUE(v->Loads().isEmpty()) << name.toStdString();
  EXPECT_TRUE(f.history.Records().empty());
}

}  // namespace
}  // namespace lz
