#include "web/gui/ProcessWindow.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

namespace lz {

std::vector<TopWindowInfo> ListVisibleTopWindows() {
  std::vector<TopWindowInfo> out;
  const qint64 pid = QCoreApplication::applicationPid();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    TopWindowInfo info;
    info.window = w;
    info.processId = pid;
    info.threadId = reinterpret_cast<quintptr>(w->thread());
    info.title = Left(FromQString(w->windowTitle()), 255);
    info.className = Left(w->metaObject()->className(), 49);
    out.push_back(std::move(info));
  }
  return out;
}

QWidget* FindProcessWindow(qint64 processId) {
  for (const TopWindowInfo& info : ListVisibleTopWindows())
    if (info.processId == processId) return info.window;
  return nullptr;
}

QWidget* FindProcessWindow() { return FindProcessWindow(QCoreApplication::applicationPid()); }

}  // namespace lz
