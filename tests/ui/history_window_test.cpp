// HistoryWindow on offscreen widgets: its form, filling from the store,
// delete by the selected row's title, double-click replay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "history/gui/HistoryWindow.h"
#include "platform/SqliteHistoryStore.h"
#include "support/MemoryHistoryStore.h"

namespace lz {
namespace {

// Only a key for MemoryHistoryStore's records; nothing needs to exist at this path.
const QString kFile = QStringLiteral("/program/bflb.vdb");

// Finds the list by its object name; findChild gives nullptr when none exists.
QTreeView* ListOf(const QWidget& w) { return w.findChild<QTreeView*>(QStringLiteral("超级列表框1")); }

// Collects the display text of columns 0 and 1 of every row in the list's model.
std::vector<std::pair<QString, QString>> Rows(const HistoryWindow& w) {
  std::vector<std::pair<QString, QString>> rows;
  const QAbstractItemModel* m = ListOf(w)->model();
  for (int i = 0; i < m->rowCount(); ++i)
    rows.emplace_back(m->index(i, 0).data().toString(), m->index(i, 1).data().toString());
  return rows;
}

void SelectRow(HistoryWindow& w, int row) {
  QTreeView* list = ListOf(w);
  list->setCurrentIndex(list->model()->index(row, 0));
}

void ClickDelete(HistoryWindow& w) {
  // Clicks the button found by the object name 删除.
  QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("删除")), Qt::LeftButton);
}

TEST(HistoryWindowTest, FormAsDesigned) {
  MemoryHistoryStore store;
  HistoryWindow w(store, kFile, {});
  EXPECT_EQ(w.windowTitle(), QStringLiteral("澜舟影视盒-v4.2增强版-您已经观看过的电影"));
  EXPECT_EQ(w.size(), QSize(515, 349));
  // Equal minimum and maximum sizes fix the window at its designed size.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w.isModal());

  auto* list = ListOf(w);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->geometry(), QRect(16, 8, 472, 264));
  EXPECT_EQ(list->model()->columnCount(), 2);
  EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal), QStringLiteral("您已经观看的电影（双击即可播放）"));
  EXPECT_EQ(list->model()->headerData(1, Qt::Horizontal), QStringLiteral("地址"));
  EXPECT_EQ(list->columnWidth(0), 300);
  EXPECT_EQ(list->columnWidth(1), 110);
  EXPECT_FALSE(list->rootIsDecorated());
  EXPECT_EQ(list->model()->rowCount(), 0);

  auto* del = w.findChild<QPushButton*>(QStringLiteral("删除"));
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->geometry(), QRect(392, 280, 88, 32));
  EXPECT_EQ(del->text(), QStringLiteral("删 除"));
}

TEST(HistoryWindowTest, OpensTheGivenFileAndListsRecordsInOrder) {
  MemoryHistoryStore store;
  store.RecordsAt(kFile) = {{FromQString(QStringLiteral("电影甲")), "http://127.0.0.1/a.mkv"},
                            {"b.mp4", "ftp://127.0.0.1/b.mp4"},
                            {"b.mp4", "ftp://127.0.0.1/b.mp4"}};
  // The store is already open on another file. The window must reopen the file it was given, as
  // the openPath check shows.
  store.Open(QStringLiteral("/elsewhere/other.vdb"));  // the open made at MainWindow creation
  HistoryWindow w(store, kFile, {});
  EXPECT_EQ(store.openPath, kFile);
  EXPECT_EQ(Rows(w), (std::vector<std::pair<QString, QString>>{
                         {QStringLiteral("电影甲"), QStringLiteral("http://127.0.0.1/a.mkv")},
                         {QStringLiteral("b.mp4"), QStringLiteral("ftp://127.0.0.1/b.mp4")},
                         {QStringLiteral("b.mp4"), QStringLiteral("ftp://127.0.0.1/b.mp4")}}));

  // An unopenable file gives an empty list rather than an error.
  store.unopenable.insert(kFile);
  HistoryWindow empty(store, kFile, {});
  EXPECT_TRUE(Rows(empty).empty());
}

TEST(HistoryWindowTest, DeleteRemovesFirstRecordWithSelectedTitleAndRefills) {
  MemoryHistoryStore store;
  store.RecordsAt(kFile) = {{"a", "link-1"}, {"same", "link-2"}, {"x", "link-3"}, {"same", "link-4"}};
  HistoryWindow w(store, kFile, {});
  // Open count after construction, to show below that a delete refills the list without reopening.
  const int opens = store.openCount;

  // Selecting row 3 deletes the record with link-2: deletion goes by title to the first match, not
  // by row.
  SelectRow(w, 3);  // the second "same" row: the first record with that title goes
  ClickDelete(w);
  EXPECT_EQ(store.Records(),
            (std::vector<MemoryHistoryStore::Record>{{"a", "link-1"}, {"x", "link-3"}, {"same", "link-4"}}));
  EXPECT_EQ(Rows(w), (std::vector<std::pair<QString, QString>>{{"a", "link-1"}, {"x", "link-3"}, {"same", "link-4"}}));
  EXPECT_EQ(store.openCount, opens);  // refilled without reopening

  // No row selected: searches for the empty title, which no record has.
  ListOf(w)->clearSelection();
  ClickDelete(w);
  EXPECT_EQ(Rows(w).size(), 3u);
  // The empty-title record is added to the store only. The next click with no selection removes
  // it: 3 + 1 - 1 = 3 records.
  store.Append("", "link-empty");
  ClickDelete(w);
  EXPECT_EQ(store.Records().size(), 3u);
}

// The real store is used so the title shown as text must lead back to the exact bytes of the cut
// title in the file.
TEST(HistoryWindowTest, DeleteFindsATitleCutInsideACharacterInTheRealFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bflb.vdb"));
  const Text cut = Left(FromQString(QStringLiteral("中文")), 3);
  SqliteHistoryStore store;
  store.Open(path);
  store.Append("keep", "link-1");
  store.Append(cut, "link-2");
  HistoryWindow w(store, path, {});
  ASSERT_EQ(Rows(w).size(), 2u);
  SelectRow(w, 1);
  ClickDelete(w);
  EXPECT_EQ(Rows(w), (std::vector<std::pair<QString, QString>>{{"keep", "link-1"}}));
}

TEST(HistoryWindowTest, AddressColumnShowsTheWholeAddressAsTooltip) {
  MemoryHistoryStore store;
  const Text longLink = "http://127.0.0.1/" + Text(300, 'x') + "/" + FromQString(QStringLiteral("电影.mkv"));
  store.RecordsAt(kFile) = {{"a", longLink}};
  HistoryWindow w(store, kFile, {});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTreeView* list = ListOf(w);
  const QModelIndex address = list->model()->index(0, 1);
  // The column is far narrower than the address, which the tooltip shows whole.
  EXPECT_LT(list->visualRect(address).width(), list->fontMetrics().horizontalAdvance(ToQString(longLink)));
  EXPECT_EQ(address.data(Qt::ToolTipRole).toString(), ToQString(longLink));
}

TEST(HistoryWindowTest, DoubleClickReplaysTheRowsLinkThenCloses) {
  MemoryHistoryStore store;
  const Text cutLink = "http://127.0.0.1/" + Left(FromQString(QStringLiteral("中文")), 3);
  store.RecordsAt(kFile) = {{"a", "link-1"}, {"b", cutLink}};
  std::vector<Text> replayed;
  bool openDuringReplay = false;
  // Set after construction. The callback reads it only when a double click happens, by which time
  // it points at w.
  HistoryWindow* window = nullptr;
  HistoryWindow w(store, kFile, [&](const Text& link) {
    replayed.push_back(link);
    openDuringReplay = window->isVisible();
  });
  window = &w;

  // A zero-delay timer runs inside exec's event loop once the dialog shows. The single click
  // selects row 1, then the double click replays it.
  QTimer::singleShot(0, &w, [&] {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTreeView* list = ListOf(w);
    const QRect r = list->visualRect(list->model()->index(1, 0));
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
  });
  // Rejecting after 5 s makes exec return Rejected, so a missed double click fails the test
  // instead of hanging it.
  QTimer::singleShot(5000, &w, &QDialog::reject);  // a missed double click ends the test
  EXPECT_EQ(w.exec(), QDialog::Accepted);
  EXPECT_EQ(replayed, std::vector<Text>{cutLink});
  // The callback ran while the window was still visible: replay comes before closing.
  EXPECT_TRUE(openDuringReplay);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(store.Records().size(), 2u);  // replay deletes nothing
}

}  // namespace
}  // namespace lz

namespace lz {
namespace {

// A title keeps an emoji as its UTF-8 escapes (the file holds GBK): the
// list shows the character, and deleting that row deletes that record.
// Shown, the link column takes the rest of the list and the title column
// is no narrower than its header.
TEST(HistoryWindowTest, ShowsCharactersAndUncutColumns) {
  MemoryHistoryStore store;
  // The title holds percent escapes, which the list shows as the character. The link keeps its
  // escapes as stored.
  store.RecordsAt(kFile) = {
      {FromQString(QStringLiteral("%F0%9F%98%80好.mp4")), "http://v.test/%F0%9F%98%80%E5%A5%BD.mp4"},
      {"plain.mp4", "http://v.test/plain.mp4"}};
  HistoryWindow w(store, kFile, {});
  w.show();
  QApplication::processEvents();
  const auto rows = Rows(w);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, QStringLiteral("\U0001F600好.mp4"));
  EXPECT_EQ(rows[0].second, QStringLiteral("http://v.test/%F0%9F%98%80%E5%A5%BD.mp4"));

  QTreeView* list = ListOf(w);
  // Once shown, the title column is at least as wide as its header, and the two columns together
  // fill the viewport.
  EXPECT_GE(list->columnWidth(0), list->header()->sectionSizeHint(0));
  EXPECT_EQ(list->columnWidth(0) + list->columnWidth(1), list->viewport()->width());

  // The row shows the decoded title, yet deleting it still removes the record stored with escapes.
  SelectRow(w, 0);
  ClickDelete(w);
  ASSERT_EQ(Rows(w).size(), 1u);
  EXPECT_EQ(Rows(w)[0].first, QStringLiteral("plain.mp4"));
}

}  // namespace
}  // namespace lz
