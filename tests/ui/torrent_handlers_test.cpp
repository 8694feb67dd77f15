// The torrent roads of the main window: BT with its file dialog, files
// dropped on the window, and the BT playlist 组合框1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "platform/LibtorrentReader.h"
#include "playback/gui/ClipboardMonitor.h"
#include "playback/gui/PlayDispatch.h"
#include "support/MainWindowFixture.h"
#include "support/TorrentFixtures.h"
#include "torrent/TorrentSession.h"
#include "torrent/gui/TorrentHandlers.h"
#include "ui/PlayChoiceDialog.h"
#include "web/Endpoints.h"

namespace lz {
namespace {

const std::vector<test::FixtureFile> kTwoFiles = {{"剧集/第2集 终.mkv", 30000}, {"剧集/第1集.mkv", 20000}};
const std::vector<test::FixtureFile> kThreeFiles = {{"合集/a.mkv", 1000}, {"合集/b.mkv", 1000}, {"合集/c.mkv", 1000}};

QStringList Items(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

class TorrentHandlersTest : public ::testing::Test {
 protected:
  TorrentHandlersTest() { ConnectTorrentHandlers(*f.window, reader); }

  // Writes a torrent of `files` and returns its path and upper-case hash.
  QString WriteTorrent(const QString& name, const std::vector<test::FixtureFile>& files, Text* upperHash = nullptr) {
    const std::string bytes = test::MakeTorrentBytes(files);
    if (upperHash) *upperHash = ToUpperAscii(test::InfoHashOf(bytes));
    return Write(name, bytes);
  }
  QString Write(const QString& name, const std::string& bytes) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(test::WriteFileBytes(path, bytes));
    return path;
  }
  // Drops files on the window as a desktop would, and lets the queued
  // handling run.
  void Drop(const QStringList& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's event handler: outside a real drag the
    // application object drops a drop event on its way.
    static_cast<QObject*>(f.window.get())->event(&drop);
    delete mime;
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // Cancels the play-choice dialog once it shows, after noting what the
  // window held at that moment.
  struct WhileDialog {
    bool shown = false;
    QString address;
    Text clipboard;
    QStringList items;
  };
  void CancelDialogNoting(WhileDialog& seen) {
    watch = std::make_unique<QTimer>();
    watch->setInterval(2);
    QObject::connect(watch.get(), &QTimer::timeout, [this, &seen] {
      PlayChoiceDialog* d = f.window->ActivePlayChoiceDialog();
      if (!d) return;
      watch->stop();
      seen.shown = true;
      seen.address = f.window->地址()->text();
      seen.clipboard = f.clipboard.text;
      seen.items = Items(f.window->组合框1());
      d->按钮2()->click();
    });
    watch->start();
  }

  MainWindowFixture f;
  std::unique_ptr<QTimer> watch;
  LibtorrentReader reader;
  QTemporaryDir dir;
};

TEST_F(TorrentHandlersTest, BtRoadOffersTheMagnetLinkFirstAndListsTheFilesAfter) {
  Text hash;
  f.desktop.nextFileNames.push_back(WriteTorrent(QStringLiteral("两集.torrent"), kTwoFiles, &hash));
  f.window->组合框1()->hide();
  f.window->组合框3()->show();
  WhileDialog seen;
  CancelDialogNoting(seen);

  QTest::mouseClick(f.window->BT(), Qt::LeftButton);

  EXPECT_EQ(f.desktop.fileDialogs, QStringList{QStringLiteral(" | 种子文件(*.torrent)|*.torrent")});
  ASSERT_TRUE(seen.shown);
  const Text magnet = "magnet:?xt=urn:btih:" + hash;
  EXPECT_EQ(seen.address, ToQString(magnet));
  EXPECT_EQ(seen.clipboard, magnet);
  EXPECT_TRUE(seen.items.isEmpty());
  // After the dialog: the files, in play (episode) order, from UTF-8 names.
  EXPECT_EQ(Items(f.window->组合框1()), (QStringList{QStringLiteral("第1集.mkv"), QStringLiteral("第2集 终.mkv")}));
  EXPECT_TRUE(f.window->组合框1()->isVisibleTo(f.window.get()));
  EXPECT_FALSE(f.window->组合框3()->isVisibleTo(f.window.get()));
  // Clearing and filling the box keeps its caption (the dialog was cancelled).
  EXPECT_EQ(f.window->组合框1()->currentIndex(), -1);
  EXPECT_EQ(f.window->组合框1()->currentText(), QStringLiteral("BT播放列表……     "));
  EXPECT_TRUE(f.desktop.messages.empty());
  EXPECT_EQ(f.window->torrents().current.infoHash, ToLowerAscii(hash));
}

TEST_F(TorrentHandlersTest, BtRoadCancelledOrInvalid) {
  // An earlier torrent's items are cleared at once.
  f.desktop.nextFileNames.push_back(WriteTorrent(QStringLiteral("a.torrent"), kTwoFiles));
  Drop({f.desktop.nextFileNames.front()});
  f.desktop.nextFileNames.clear();
  ASSERT_EQ(f.window->组合框1()->count(), 2);
  const TorrentInfo before = f.window->torrents().current;
  f.window->SetAddressText("typed");
  f.clipboard.text = "copied";

  // Cancelled: no dialog, nothing read.
  QTest::mouseClick(f.window->BT(), Qt::LeftButton);
  EXPECT_EQ(f.window->组合框1()->count(), 0);
  EXPECT_EQ(f.window->torrents().current, before);
  EXPECT_EQ(f.window->AddressText(), "typed");
  EXPECT_TRUE(f.desktop.messages.empty());

  // A text file named .torrent: the error box, and nothing else changes.
  f.desktop.nextFileNames.push_back(Write(QStringLiteral("假的.torrent"), "just text\n"));
  WhileDialog seen;
  CancelDialogNoting(seen);
  QTest::mouseClick(f.window->BT(), Qt::LeftButton);
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  EXPECT_EQ(f.desktop.messages[0].text, QStringLiteral("这不是一个有效的 torrent种子文件，或该文件不完整或已损坏！"));
  EXPECT_EQ(f.desktop.messages[0].title, QStringLiteral("错误！"));
  EXPECT_EQ(f.desktop.messages[0].icon, Desktop::Icon::Error);
  EXPECT_EQ(f.desktop.messages[0].buttons, Desktop::Buttons::Ok);
  EXPECT_FALSE(f.window->torrents().current.IsValid());
  EXPECT_EQ(f.window->AddressText(), "typed");
  EXPECT_EQ(f.clipboard.text, "copied");
  EXPECT_EQ(f.window->组合框1()->count(), 0);
  QApplication::processEvents();
  EXPECT_FALSE(seen.shown);
}

TEST_F(TorrentHandlersTest, DropRoadPlacesTheLinkWithoutDialogAndTheMonitorOffersIt) {
  Text hash;
  const QString path = WriteTorrent(QStringLiteral("拖放.torrent"), kTwoFiles, &hash);
  WhileDialog seen;
  CancelDialogNoting(seen);
  Drop({path});

  const Text magnet = "magnet:?xt=urn:btih:" + hash;
  EXPECT_EQ(f.window->AddressText(), magnet);
  EXPECT_EQ(f.clipboard.text, magnet);
  EXPECT_EQ(Items(f.window->组合框1()), (QStringList{QStringLiteral("第1集.mkv"), QStringLiteral("第2集 终.mkv")}));
  EXPECT_FALSE(seen.shown);

  // The clipboard monitor sees the new link on its next tick and offers it.
  On时钟2Tick(*f.window);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.clipboard, magnet);
}

TEST_F(TorrentHandlersTest, SeveralDroppedFilesAreReadInTurn) {
  Text hashA, hashB;
  const QString a = WriteTorrent(QStringLiteral("a.torrent"), kTwoFiles, &hashA);
  const QString b = WriteTorrent(QStringLiteral("b.torrent"), kThreeFiles, &hashB);
  const QString picture = Write(QStringLiteral("picture.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  Drop({a, picture, b});

  // The picture gave its error box; the last file read is the current one.
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  EXPECT_EQ(f.desktop.messages[0].title, QStringLiteral("错误！"));
  EXPECT_EQ(f.window->AddressText(), "magnet:?xt=urn:btih:" + hashB);
  EXPECT_EQ(f.clipboard.writes, (std::vector<Text>{"magnet:?xt=urn:btih:" + hashA, "magnet:?xt=urn:btih:" + hashB}));
  EXPECT_EQ(Items(f.window->组合框1()).size(), 3);
}

TEST_F(TorrentHandlersTest, ChoosingThePlaylistsThirdItemPlaysFileTwo) {
  Text hash;
  Drop({WriteTorrent(QStringLiteral("三.torrent"), kThreeFiles, &hash)});
  ASSERT_EQ(f.window->组合框1()->count(), 3);
  // Listing the files selects none: the box keeps its caption.
  EXPECT_EQ(f.window->组合框1()->currentIndex(), -1);

  WhileDialog seen;
  CancelDialogNoting(seen);
  f.window->组合框1()->activated(2);

  const Text link = "bt://" + hash + "/2";
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.address, ToQString(link));
  EXPECT_EQ(seen.clipboard, link);
}

TEST_F(TorrentHandlersTest, AfterAFailedDropTheListedFilesStillPlayTheirTorrent) {
  Text hash;
  Drop({WriteTorrent(QStringLiteral("三.torrent"), kThreeFiles, &hash)});
  Drop({Write(QStringLiteral("photo.jpg"), "\xff\xd8\xff\xe0 not a torrent")});
  ASSERT_EQ(f.desktop.messages.size(), 1u);
  EXPECT_FALSE(f.window->torrents().current.IsValid());
  ASSERT_EQ(f.window->组合框1()->count(), 3);

  WhileDialog seen;
  CancelDialogNoting(seen);
  f.window->组合框1()->activated(1);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.clipboard, "bt://" + hash + "/1");
}

TEST_F(TorrentHandlersTest, ItsLinksHandTheTorrentFileToTheServiceBeforeThePageOpens) {
  struct HandOver {
    Text base;
    std::string torrent;
    std::function<void()> done;
  };
  std::vector<HandOver> handed;
  f.window->hooks().sendTorrentFile = [&](const Text& base, std::shared_ptr<const std::string> torrent,
                                          std::function<void()> done) {
    handed.push_back({base, torrent ? *torrent : std::string(), std::move(done)});
  };
  const std::string bytes = test::MakeTorrentBytes(kThreeFiles);
  const Text hash = ToUpperAscii(test::InfoHashOf(bytes));
  Drop({Write(QStringLiteral("三.torrent"), bytes)});
  const Text service = EndpointBase(Endpoint::CloudPlayHost);
  RecordingPageView& browser = f.view(ViewId::互联网浏览器A);
  auto play = [&](const Text& link) {
    f.clipboard.text = link;
    PlayLink(*f.window);
    EXPECT_EQ(f.window->AddressText(), link);
  };
  auto opened = [&](const Text& link) { return browser.Address() == service + "/index.php?u=" + link; };

  // Its magnet link, its playlist's bt:// entries, in any case: the file goes
  // first and the page opens once it is there.
  const Text links[] = {"magnet:?xt=urn:btih:" + hash, "bt://" + hash + "/2", "bt://" + ToLowerAscii(hash) + "/0"};
  for (const Text& link : links) {
    SCOPED_TRACE(link);
    handed.clear();
    play(link);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].base, service);
    EXPECT_TRUE(handed[0].torrent == bytes);
    EXPECT_FALSE(opened(link));
    handed[0].done();
    EXPECT_TRUE(opened(link));
  }

  // A hand-over that ends after a later play opens nothing.
  handed.clear();
  play(links[0]);
  play(links[1]);
  ASSERT_EQ(handed.size(), 2u);
  handed[1].done();
  handed[0].done();
  EXPECT_TRUE(opened(links[1]));

  // A torrent never read from a file: the page opens at once with the link alone.
  handed.clear();
  const Text other = "magnet:?xt=urn:btih:" + Text(40, 'A');
  play(other);
  EXPECT_TRUE(handed.empty());
  EXPECT_TRUE(opened(other));
}

}  // namespace
}  // namespace lz
