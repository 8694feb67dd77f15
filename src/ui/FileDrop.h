#pragma once
// Files dragged onto the main window, wherever they land.
//
// The page views and the address box take drops themselves: a view would
// swallow a .torrent and the address box would paste the file's path into
// the link. A file drag over any widget of the window goes to the window's
// drop target instead, and is always taken as a copy, so that the source
// (a file manager) never deletes the dropped file.
#include <QObject>
#include <QStringList>
#include <functional>

class QDropEvent;
class QMimeData;
class QWidget;

namespace lz {

// The local files a drag carries; empty when it carries none.
QStringList DraggedFiles(const QMimeData* mime);

// Drag enter or move: takes a file drag as a copy. False, with the event
// untouched, when the drag carries no local file.
bool AcceptFileDrag(QDropEvent* event);
// Drop: takes a file drop as a copy and hands each file, in order, to
// `dropped`. False, with the event untouched, when it carries no local file.
bool TakeFileDrop(QDropEvent* event, const std::function<void(const QString&)>& dropped);

// Sends file drags over the children of `window` to `dropped`; installed on
// the application, since the views' inner widgets come and go.
class FileDropRouter : public QObject {
 public:
  FileDropRouter(QWidget* window, std::function<void(const QString&)> dropped);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_window;
  std::function<void(const QString&)> m_dropped;
};

}  // namespace lz
