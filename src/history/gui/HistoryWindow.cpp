#include "history/gui/HistoryWindow.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

namespace lz {

void HistoryListModel::SetRecords(std::vector<HistoryRecord> records) {
  beginResetModel();
  m_records = std::move(records);
  endResetModel();
}

const HistoryRecord* HistoryListModel::Record(int row) const {
  return row >= 0 && size_t(row) < m_records.size() ? &m_records[size_t(row)] : nullptr;
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_records.size());
}

int HistoryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
  const HistoryRecord* r = index.isValid() ? Record(index.row()) : nullptr;
  if (!r) return {};
  const bool link = index.column() == 1;
  // Titles keep characters GBK lacks as escapes: shown as the characters.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
    return link ? ToQString(r->link) : ToQStringShowingCharacters(r->title);
  return {};
}

QVariant HistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 0) return QStringLiteral("您已经观看的电影（双击即可播放）");
  if (section == 1) return QStringLiteral("地址");
  return {};
}

HistoryWindow::HistoryWindow(HistoryStore& store, const QString& historyFile, ReplayAction replay, QWidget* parent)
    : QDialog(parent), m_store(store), m_replay(std::move(replay)) {
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(QStringLiteral("澜舟影视盒-v4.2增强版-您已经观看过的电影"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(515, 349);
  setModal(true);

  m_model = new HistoryListModel(this);
  m_list = new QTreeView(this);
  m_list->setObjectName(QStringLiteral("超级列表框1"));
  m_list->setGeometry(16, 8, 472, 264);
  m_list->setRootIsDecorated(false);
  m_list->setItemsExpandable(false);
  m_list->setUniformRowHeights(true);  // keeps long histories quick to show
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setModel(m_model);
  // The link column takes the rest of the list's width, long links shown
  // by their two ends; the title column is never narrower than its header.
  m_list->header()->setStretchLastSection(true);
  m_list->header()->setSectionsMovable(false);
  m_list->setTextElideMode(Qt::ElideMiddle);
  m_list->setColumnWidth(0, std::max(300, m_list->header()->sectionSizeHint(0)));
  m_list->setColumnWidth(1, 110);

  m_delete = new QPushButton(QStringLiteral("删 除"), this);
  m_delete->setObjectName(QStringLiteral("删除"));
  m_delete->setGeometry(392, 280, 88, 32);
  m_delete->setAutoDefault(false);

  connect(m_delete, &QPushButton::clicked, this, &HistoryWindow::OnDeleteClicked);
  connect(m_list, &QTreeView::doubleClicked, this, &HistoryWindow::OnRowDoubleClicked);

  // Opened centred on the screen of its owner.
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  if (screen) move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  // Window created: open, fill, stay on top.
  m_store.Open(historyFile);
  Fill();
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void HistoryWindow::Fill() { m_model->SetRecords(m_store.ReadAll()); }

void HistoryWindow::OnDeleteClicked() {
  // With no row selected the title searched for is empty, which deletes the
  // first record with an empty title, if any.
  const QModelIndexList selected = m_list->selectionModel()->selectedRows();
  const HistoryRecord* r = selected.isEmpty() ? nullptr : m_model->Record(selected.first().row());
  m_store.DeleteFirstMatch(r ? r->title : Text());
  Fill();
}

void HistoryWindow::OnRowDoubleClicked(const QModelIndex& index) {
  const HistoryRecord* r = index.isValid() ? m_model->Record(index.row()) : nullptr;
  if (!r) return;
  const Text link = r->link;
  QPointer<HistoryWindow> self(this);
  if (m_replay) m_replay(link);
  if (self) done(QDialog::Accepted);
}

}  // namespace lz
