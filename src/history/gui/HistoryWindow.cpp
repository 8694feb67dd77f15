#include "history/gui/HistoryWindow.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace lz {

namespace {

// Each row keeps the record's exact bytes beside the shown text: a title cut
// inside a double-byte character does not survive the trip through QString.
constexpr int kBytesRole = Qt::UserRole;

const Text& TitleField() {
  static const Text name = FromQString(QStringLiteral("您已观看过的电影"));
  return name;
}
const Text& LinkField() {
  static const Text name = FromQString(QStringLiteral("网站"));
  return name;
}

Text RowBytes(const QTreeWidgetItem* item, int column) {
  if (!item) return {};
  return item->data(column, kBytesRole).toByteArray().toStdString();
}

}  // namespace

HistoryWindow::HistoryWindow(HistoryStore& store, const QString& historyFile, ReplayAction replay, QWidget* parent)
    : QDialog(parent), m_store(store), m_replay(std::move(replay)) {
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(QStringLiteral("澜舟影视盒-v4.2增强版-您已经观看过的电影"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(515, 349);
  setModal(true);

  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("超级列表框1"));
  m_list->setGeometry(16, 8, 472, 264);
  m_list->setColumnCount(2);
  m_list->setHeaderLabels({QStringLiteral("您已经观看的电影（双击即可播放）"), QStringLiteral("地址")});
  m_list->setColumnWidth(0, 300);
  m_list->setColumnWidth(1, 110);
  m_list->setRootIsDecorated(false);
  m_list->setItemsExpandable(false);
  m_list->setUniformRowHeights(true);  // keeps long histories quick to show
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->header()->setStretchLastSection(false);
  m_list->header()->setSectionsMovable(false);

  m_delete = new QPushButton(QStringLiteral("删 除"), this);
  m_delete->setObjectName(QStringLiteral("删除"));
  m_delete->setGeometry(392, 280, 88, 32);
  m_delete->setAutoDefault(false);

  connect(m_delete, &QPushButton::clicked, this, &HistoryWindow::OnDeleteClicked);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, &HistoryWindow::OnRowDoubleClicked);

  // Opened centred on the screen of its owner.
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  if (screen) move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  // Window created: open, fill, stay on top.
  m_store.Open(historyFile);
  Fill();
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void HistoryWindow::Fill() {
  m_list->clear();
  const int n = m_store.RecordCount();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(n);
  for (int i = 1; i <= n; ++i) {
    m_store.GoToRecord(i);
    const Text title = m_store.ReadField(TitleField());
    const Text link = m_store.ReadField(LinkField());
    auto* row = new QTreeWidgetItem;
    row->setText(0, ToQString(title));
    row->setData(0, kBytesRole, QByteArray(title.data(), qsizetype(title.size())));
    row->setText(1, ToQString(link));
    row->setData(1, kBytesRole, QByteArray(link.data(), qsizetype(link.size())));
    rows.append(row);
  }
  // One insertion for all rows: adding them one by one costs a model
  // notification each.
  m_list->addTopLevelItems(rows);
}

void HistoryWindow::OnDeleteClicked() {
  // With no row selected the title searched for is empty, which deletes the
  // first record with an empty title, if any.
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  const Text title = selected.isEmpty() ? Text() : RowBytes(selected.first(), 0);
  m_store.DeleteFirstMatch(title);
  Fill();
}

void HistoryWindow::OnRowDoubleClicked(QTreeWidgetItem* item, int /*column*/) {
  if (!item) return;
  const Text link = RowBytes(item, 1);
  QPointer<HistoryWindow> self(this);
  if (m_replay) m_replay(link);
  if (self) done(QDialog::Accepted);
}

}  // namespace lz
