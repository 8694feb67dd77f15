#pragma once
// HistoryWindow: lists the watch history, replays an entry on a double
// click and deletes one on request. Opened modally by MainWindow's
// `播放列表按钮`; the caller constructs it and runs exec().
#include <QDialog>
#include <QString>
#include <functional>

#include "history/HistoryStore.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace lz {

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

  QTreeWidget* List() const { return m_list; }

 private:
  void Fill();
  void OnDeleteClicked();
  void OnRowDoubleClicked(QTreeWidgetItem* item, int column);

  HistoryStore& m_store;
  ReplayAction m_replay;
  QTreeWidget* m_list = nullptr;    // `超级列表框1`
  QPushButton* m_delete = nullptr;  // `删除`
};

}  // namespace lz
