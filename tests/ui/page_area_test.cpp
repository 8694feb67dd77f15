// The page area of the main window with real browser views: files dropped
// on the views (or on the address box) reach the torrent road as copies,
// and 音符云播 reaches the portal page without turning widgets into native
// windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>

#include "platform/LibtorrentReader.h"
#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "support/MainWindowFixture.h"
#include "support/TorrentFixtures.h"
#include "torrent/gui/TorrentHandlers.h"
#include "web/HtmlPage.h"

namespace lz {
namespace {

void UseRealViews(MainWindowServices& s) { s.makeView = QtPageView::Factory(); }

struct DragResult {
  bool enterAccepted = false;
  Qt::DropAction enterAction = Qt::IgnoreAction;
  Qt::DropAction dropAction = Qt::IgnoreAction;
};

// A file manager's drag of `path`: the file's address and its path as text,
// offering copy and move, with move proposed.
DragResult DragFileOnto(QWidget* target, const QString& path) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path)});
  mime.setText(path);
  const QPoint at = target->rect().center();
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  DragResult r;
  QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
  enter.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(target, &enter);
  r.enterAccepted = enter.isAccepted();
  r.enterAction = enter.dropAction();
  QDropEvent drop(QPointF(at), offered, &mime, Qt::LeftButton, Qt::NoModifier);
  drop.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(target, &drop);
  r.dropAction = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
  QApplication::processEvents();  // the drop is read once the drag has ended
  return r;
}

TEST(PageArea, AFileDroppedAnywhereOnTheWindowReadsTheTorrentAsACopy) {
  MainWindowFixture f(UseRealViews);
  LibtorrentReader reader;
  ConnectTorrentHandlers(*f.window, reader);
  MainWindow& w = *f.window;
  w.resize(1021, 680);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  QTemporaryDir dir;
  const std::string bytes = test::MakeTorrentBytes({{"片/正片.mkv", 5000}, {"片/花絮.mkv", 3000}});
  const QString path = dir.filePath(QStringLiteral("电影.torrent"));
  ASSERT_TRUE(test::WriteFileBytes(path, bytes));
  const Text magnet = "magnet:?xt=urn:btih:" + ToUpperAscii(test::InfoHashOf(bytes));

  QWidget* page = w.View(ViewId::互联网浏览器A).Widget();
  ASSERT_NE(page, nullptr);
  const struct {
    const char* what;
    QWidget* target;
  } targets[] = {{"page view", page}, {"address box", w.地址()}, {"button", w.播放()}, {"window", &w}};
  for (const auto& t : targets) {
    w.SetAddressText("http://v.test/a-link-being-edited.mp4");
    w.组合框1()->clear();
    f.clipboard.text.clear();
    const DragResult r = DragFileOnto(t.target, path);
    EXPECT_TRUE(r.enterAccepted) << t.what;
    EXPECT_EQ(r.enterAction, Qt::CopyAction) << t.what;
    EXPECT_EQ(r.dropAction, Qt::CopyAction) << t.what << ": a move lets the file manager delete the torrent";
    // Read as a torrent: its magnet link, never the path pasted as text.
    EXPECT_EQ(w.AddressText(), magnet) << t.what;
    EXPECT_EQ(f.clipboard.text, magnet) << t.what;
    EXPECT_EQ(w.组合框1()->count(), 2) << t.what;
  }
}

TEST(PageArea, DraggedTextStillGoesIntoTheAddressBox) {
  MainWindowFixture f(UseRealViews);
  MainWindow& w = *f.window;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QMimeData mime;
  mime.setText(QStringLiteral("http://v.test/dragged.mp4"));
  QDragEnterEvent enter(w.地址()->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.地址(), &enter);
  // Not a file: the window leaves it to the box, which takes text drops.
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(f.desktop.messages.empty());
}

TEST(PageArea, PortalPlayModeMakesNoWidgetNative) {
  MainWindowFixture f([](MainWindowServices& s) {
    UseRealViews(s);
    s.portalDocument = std::make_shared<HtmlPage>(std::make_shared<QtDocumentAccess>());
  });
  MainWindow& w = *f.window;
  w.resize(1021, 680);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  f.window->SetAddressText("http://v.test/a.mp4");
  ASSERT_TRUE(w.hooks().portalPlayMode);
  w.hooks().portalPlayMode(MakePlayRequest(w.AddressText()));
  QTest::mouseClick(w.置顶(), Qt::LeftButton);
  ASSERT_TRUE(w.IsTopMost());

  QStringList native;
  for (QWidget* child : w.findChildren<QWidget*>())
    if (child->testAttribute(Qt::WA_NativeWindow)) native << child->objectName() + "/" + child->metaObject()->className();
  EXPECT_TRUE(native.isEmpty()) << native.join(", ").toStdString();
  // The document access still finds the portal view from its handle.
  PageView& portal = w.View(ViewId::网络电视);
  EXPECT_EQ(QtDocumentAccess::FindView(portal.NativeHandle()), portal.Widget());
}

}  // namespace
}  // namespace lz
