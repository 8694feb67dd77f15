#pragma once
// HistoryWindow: lists the watch history, replays an entry on a double
// click and deletes one on request. Opened modally by MainWindow's
// `播放列表按钮`; the caller constructs it and runs exec().
#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "history/HistoryStore.h"

class QPushButton;
class QTreeView;

namespace lz {

// The records as a two-column list: title, address. Rows keep the exact
// bytes; the shown text is made only for the rows a view asks for. The
// address column's tooltip is the whole address.
class HistoryListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  void SetRecords(std::vector<HistoryRecord> records);
  const HistoryRecord* Record(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<HistoryRecord> m_records;
};

class HistoryWindow : public QDialog {
  Q_OBJECT

 public:
  // Replays a link: receives the exact bytes of the row's link, puts them
  // into MainWindow's `地址` (the clipboard is left alone) and runs the
  // `播放` button's handler, returning once the play-choice dialog it opens
  // has closed. HistoryWindow closes itself afterwards.
  using ReplayAction = std::function<void(const Text& link)>;

  // Opens `historyFile` in `store` (the store keeps that open afterwards)
  // and fills the list.
  HistoryWindow(HistoryStore& store, const QString& historyFile, ReplayAction replay, QWidget* parent = nullptr);

  QTreeView* List() const { return m_list; }
  HistoryListModel* Model() const { return m_model; }

 private:
  void Fill();
  void OnDeleteClicked();
  void OnRowDoubleClicked(const QModelIndex& index);

  HistoryStore& m_store;
  ReplayAction m_replay;
  HistoryListModel* m_model = nullptr;
  QTreeView* m_list = nullptr;      // `超级列表框1`
  QPushButton* m_delete = nullptr;  // `删除`
};

}  // namespace lz
