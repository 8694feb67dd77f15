/*
 * Routes drags of local files to a callback, always as copies. DraggedFiles extracts the local
 * paths; AcceptFileDrag answers drag enter and move, and TakeFileDrop answers the drop and hands
 * each path on in order. FileDropRouter applies these two to drag events over any child widget of
 * one window.
 */
#include "ui/FileDrop.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace lz {

QStringList DraggedFiles(const QMimeData* mime) {
  QStringList files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  // Only file URLs count, so a drag carrying only web links yields an empty list and is refused.
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

bool AcceptFileDrag(QDropEvent* event) {
  // A source that offers no copy action is refused too, with the event left untouched.
  if (DraggedFiles(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction)) return false;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

bool TakeFileDrop(QDropEvent* event, const std::function<void(const QString&)>& dropped) {
  const QStringList files = DraggedFiles(event->mimeData());
  if (files.isEmpty() || !(event->possibleActions() & Qt::CopyAction)) return false;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // Several files dropped together arrive as one drop each, in order.
  if (dropped)
    for (const QString& file : files) dropped(file);
  return true;
}

FileDropRouter::FileDropRouter(QWidget* window, std::function<void(const QString&)> dropped)
    : QObject(window), m_window(window), m_dropped(std::move(dropped)) {
  // Filtering at application level also covers widgets created later.
  qApp->installEventFilter(this);
}

bool FileDropRouter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // The window's own drag events reach its handlers anyway.
  if (widget == nullptr || widget == m_window || widget->window() != m_window) return false;
  auto* drop = static_cast<QDropEvent*>(event);
  // Returning true consumes the event, so the inner widget never sees the file drag.
  return type == QEvent::Drop ? TakeFileDrop(drop, m_dropped) : AcceptFileDrag(drop);
}

}  // namespace lz
