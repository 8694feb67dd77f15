#pragma once
// The program's visible top-level windows, and the one that owns notices.
#include <QtGlobal>
#include <vector>

#include "web/GbkText.h"

class QWidget;

namespace lz {

struct TopWindowInfo {
  QWidget* window = nullptr;
  qint64 processId = 0;
  quintptr threadId = 0;
  Text title;      // at most 255 bytes
  Text className;  // at most 49 bytes
};

// Visible top-level windows in the toolkit's order, listed afresh.
std::vector<TopWindowInfo> ListVisibleTopWindows();
// The first visible top-level window of the process, null when none. Only
// this process's windows can be listed, so any other id finds none.
QWidget* FindProcessWindow(qint64 processId);
QWidget* FindProcessWindow();

}  // namespace lz
