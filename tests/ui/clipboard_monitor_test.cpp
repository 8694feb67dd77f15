// The clipboard monitor: ticks of 时钟2, 复制2 / 复制1, the 监控 switch and
// what happens when the clipboard changes while the dialog is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "playback/gui/ClipboardMonitor.h"
#include "playback/gui/DesktopOpen.h"
#include "playback/gui/PlayDispatch.h"
#include "support/MainWindowFixture.h"
#include "torrent/TorrentReader.h"
#include "ui/PlayChoiceDialog.h"
#include "ui/ViewId.h"

namespace lz {
namespace {

// Counts dialogs opened while ticking; each one is cancelled at once.
struct DialogCounter {
  explicit DialogCounter(MainWindowFixture& f) : f(f) {}
  void Tick() {
    Arm();
    On时钟2Tick(*f.window);
    Disarm();
  }
  void Arm() {
    timer = std::make_unique<QTimer>();
    timer->setInterval(2);
    QObject::connect(timer.get(), &QTimer::timeout, [this] {
      if (PlayChoiceDialog* d = f.window->ActivePlayChoiceDialog()) {
        ++opened;
        d->按钮2()->click();
      }
    });
    timer->start();
  }
  void Disarm() { timer.reset(); }
  MainWindowFixture& f;
  std::unique_ptr<QTimer> timer;
  int opened = 0;
};

TEST(ClipboardMonitor, SwitchCaptions) {
  MainWindowFixture f;
  EXPECT_EQ(f.window->监控()->text(), QStringLiteral("监控开"));
  QTest::mouseClick(f.window->监控(), Qt::LeftButton);
  EXPECT_EQ(f.window->监控()->text(), QStringLiteral("监控关"));
  QTest::mouseClick(f.window->监控(), Qt::LeftButton);
  EXPECT_EQ(f.window->监控()->text(), QStringLiteral("监控开"));
  f.window->监控()->setText(QStringLiteral("other"));
  On监控Clicked(*f.window);
  EXPECT_EQ(f.window->监控()->text(), QStringLiteral("other"));
}

TEST(ClipboardMonitor, WhichTextsOpenTheDialog) {
  struct Case {
    QString text;
    bool opens;
    // What 地址 shows when the dialog opens: the link without the white
    // space around it, its scheme in lower case. Empty: the text itself.
    QString offered = {};
  };
  const Case cases[] = {
      {"http://v.test/a.mp4", true},
      {"ftp://f.test/a", true},
      {"thunder://QUFh", true},
      {"ed2k://|file|a|1|B|/", true},
      {"magnet:?xt=urn:btih:0123", true},
      {"https://v.test/a.mp4", true},
      {"bt://0123456789abcdef0123456789abcdef01234567/2", true},
      {"bt://0123", false},
      {"xlpan://x", true},
      {QStringLiteral("ip代理 1.2.3.4"), false},
      {"qvod://1|2|a|", true},
      {"bdhd://1|2|a|", true},
      // As browsers, terminals and chat programs copy links.
      {" http://v.test/a.mp4", true, "http://v.test/a.mp4"},
      {"http://v.test/a.mp4\n", true, "http://v.test/a.mp4"},
      {"http://v.test/a.mp4\r\n", true, "http://v.test/a.mp4"},
      {QStringLiteral("\u3000http://v.test/a b.mp4\t"), true, "http://v.test/a b.mp4"},
      {"HTTP://V.TEST/A.MP4", true, "http://V.TEST/A.MP4"},
      {"Magnet:?xt=urn:btih:0123", true, "magnet:?xt=urn:btih:0123"},
      {"abcdefghijk", false},
      {"0123456789abcdef0123456789abcdef01234567", false},
      {"see http://v.test", false},
      {"", false},
  };
  for (const Case& c : cases) {
    MainWindowFixture f;
    DialogCounter dialogs(f);
    f.clipboard.text = FromQString(c.text);
    dialogs.Tick();
    EXPECT_EQ(dialogs.opened, c.opens ? 1 : 0) << c.text.toStdString();
    EXPECT_EQ(f.window->复制2()->text(), c.text);
    // A link it offers is put into 地址 for the dialog's modes; other texts
    // leave 地址 alone. The clipboard is never written.
    EXPECT_EQ(f.window->地址()->text(), c.opens ? (c.offered.isEmpty() ? c.text : c.offered) : AddressPlaceholderText())
        << c.text.toStdString();
    EXPECT_TRUE(f.clipboard.writes.empty());
  }
}

TEST(ClipboardMonitor, SameTextTwiceOpensOnceAnotherTextInBetweenOpensAgain) {
  MainWindowFixture f;
  DialogCounter dialogs(f);
  f.clipboard.text = "http://v.test/a.mp4";
  dialogs.Tick();
  dialogs.Tick();
  EXPECT_EQ(dialogs.opened, 1);
  f.clipboard.text = "plain words";
  dialogs.Tick();
  f.clipboard.text = "http://v.test/a.mp4";
  dialogs.Tick();
  EXPECT_EQ(dialogs.opened, 2);
  // Each new text is appended to 复制1.
  EXPECT_EQ(f.window->复制1()->text(), QStringLiteral("http://v.test/a.mp4plain wordshttp://v.test/a.mp4"));
}

TEST(ClipboardMonitor, OffStillMirrorsButOpensNothingAndPlaySwitchesItOn) {
  MainWindowFixture f;
  DialogCounter dialogs(f);
  On监控Clicked(*f.window);
  f.clipboard.text = "magnet:?xt=urn:btih:abc";
  dialogs.Tick();
  EXPECT_EQ(dialogs.opened, 0);
  EXPECT_EQ(f.window->复制2()->text(), QStringLiteral("magnet:?xt=urn:btih:abc"));
  EXPECT_EQ(f.window->复制1()->text(), QStringLiteral("magnet:?xt=urn:btih:abc"));

  dialogs.Arm();
  QTest::mouseClick(f.window->播放(), Qt::LeftButton);
  dialogs.Disarm();
  EXPECT_EQ(dialogs.opened, 1);
  EXPECT_EQ(f.window->监控()->text(), QStringLiteral("监控开"));
}

TEST(ClipboardMonitor, NoTextOnTheClipboardEmptiesTheMirror) {
  MainWindowFixture f;
  DialogCounter dialogs(f);
  f.clipboard.text = "words";
  dialogs.Tick();
  f.clipboard.text.clear();  // an image or a file: no text
  dialogs.Tick();
  EXPECT_EQ(f.window->复制2()->text(), QString());
  EXPECT_EQ(dialogs.opened, 0);
}

TEST(ClipboardMonitor, ALinkAlreadyThereAtStartOpensOnTheFirstTick) {
  MainWindowFixture f({}, /*stopMonitorTimer=*/false);
  ASSERT_TRUE(f.window->时钟2()->isActive());
  EXPECT_EQ(f.window->时钟2()->interval(), 100);
  f.clipboard.text = "http://v.test/a.mp4";
  bool opened = false;
  MainWindowFixture::WhenDialogOpen([&] {
    opened = true;
    f.window->ActivePlayChoiceDialog()->按钮2()->click();
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 2000));
  f.window->时钟2()->stop();
}

// The command line and a second start's hand-over take a link as people
// copy it (trimmed, any scheme case); a text that is no link is said to be
// none, and the clipboard keeps what the user had copied.
TEST(ClipboardMonitor, LinksFromTheDesktopAsPeopleCopyThem) {
  struct NoTorrents final : TorrentReader {
    TorrentInfo ReadTorrentFile(const QString&, std::string*) override { return {}; }
  } torrents;
  MainWindowFixture f;
  int opened = 0;
  MainWindowFixture::WhenDialogOpen([&] {
    ++opened;
    f.window->ClosePlayChoiceDialog();
  });
  OpenFromDesktop(*f.window, torrents, QStringLiteral(" HTTP://v.test/a b.mp4\u3000"));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(f.clipboard.text, "http://v.test/a b.mp4");
  EXPECT_EQ(f.window->AddressText(), "http://v.test/a b.mp4");

  f.clipboard.text = "http://v.test/copied.mp4";
  f.clipboard.writes.clear();
  OpenFromDesktop(*f.window, torrents, QStringLiteral("some words"));
  EXPECT_EQ(opened, 1);
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  EXPECT_EQ(f.desktop.messages[0].text, NotALinkText(QStringLiteral("some words")));
  EXPECT_EQ(f.clipboard.text, "http://v.test/copied.mp4");
  EXPECT_TRUE(f.clipboard.writes.empty());
}

// A link from the command line is offered once: played before the monitor
// has started (and while the history file's warning is up), the monitor's
// first ticks do not offer it again; a new copy of another link still does.
TEST(ClipboardMonitor, LinkOpenedFromTheDesktopIsOfferedOnce) {
  struct NoTorrents final : TorrentReader {
    TorrentInfo ReadTorrentFile(const QString&, std::string*) override { return {}; }
  } torrents;
  MainWindowFixture f;
  DialogCounter dialogs(f);
  int played = 0;
  MainWindowFixture::WhenDialogOpen([&] {
    ++played;
    f.window->ActivePlayChoiceDialog()->播放1()->click();
  });
  OpenFromDesktop(*f.window, torrents, QStringLiteral("http://v.test/a.mp4"));
  EXPECT_EQ(played, 1);
  EXPECT_EQ(f.clipboard.text, "http://v.test/a.mp4");
  dialogs.Tick();
  dialogs.Tick();
  EXPECT_EQ(dialogs.opened, 0);
  f.clipboard.text = "http://v.test/b.mp4";
  dialogs.Tick();
  EXPECT_EQ(dialogs.opened, 1);
}

// While the dialog is open the timer keeps firing; a new link copied then
// brings the open dialog forward, now offering that link, instead of
// stacking a second one, and "播 放" plays the link the dialog shows.
TEST(ClipboardMonitor, NestedChangeWhileTheDialogIsOpen) {
  MainWindowFixture f;
  f.clipboard.text = "http://v.test/first.mp4";
  int nestedTicks = 0;
  int dialogsSeen = 0;
  PlayChoiceDialog* first = nullptr;
  MainWindowFixture::WhenDialogOpen([&] {
    first = f.window->ActivePlayChoiceDialog();
    ++dialogsSeen;
    // The user copies another link while the dialog shows.
    f.clipboard.text = "magnet:?xt=urn:btih:second";
    On时钟2Tick(*f.window);  // nested run: brings the open dialog forward
    ++nestedTicks;
    EXPECT_EQ(f.window->ActivePlayChoiceDialog(), first) << "one dialog, never a stack";
    EXPECT_EQ(first->Choices().play.link, "magnet:?xt=urn:btih:second");
    // Words copied next are no link: the dialog keeps offering the magnet link.
    f.clipboard.text = "just some words, not a link";
    On时钟2Tick(*f.window);
    EXPECT_EQ(first->Choices().play.link, "magnet:?xt=urn:btih:second");
    first->播放1()->click();
  });
  On时钟2Tick(*f.window);
  EXPECT_EQ(nestedTicks, 1);
  // "播 放" played the link the dialog showed when it was pressed.
  ASSERT_EQ(f.history.Records().size(), 1u);
  EXPECT_EQ(f.history.Records()[0].second, "magnet:?xt=urn:btih:second");
  EXPECT_EQ(dialogsSeen, 1);
  EXPECT_EQ(f.window->ActivePlayChoiceDialog(), nullptr);
}

}  // namespace
}  // namespace lz
