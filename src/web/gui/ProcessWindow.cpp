/*
 * Walks QApplication's top-level widgets and keeps the visible ones. FindProcessWindow turns the
 * first entry's stored handle back into its widget pointer.
 */
#include "web/gui/ProcessWindow.h"

#include <QApplication>
#include <QWidget>

namespace lz {

std::vector<TopWindowInfo> ListVisibleTopWindows() {
  std::vector<TopWindowInfo> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    TopWindowInfo info;
    info.handle = reinterpret_cast<quintptr>(w);
    // Left cuts the title to 255 and the class name to 49.
    info.title = Left(FromQString(w->windowTitle()), 255);
    info.className = Left(w->metaObject()->className(), 49);
    out.push_back(std::move(info));
  }
  return out;
}

QWidget* FindProcessWindow() {
  auto list = ListVisibleTopWindows();
  return list.empty() ? nullptr : reinterpret_cast<QWidget*>(list.front().handle);
}

}  // namespace lz
