#pragma once
// The program's visible top-level windows, and the one that owns notices.
#include <QtGlobal>
#include <vector>

#include "web/GbkText.h"

class QWidget;

namespace lz {

// A visible top-level window found by a window enumeration.
struct TopWindowInfo {
  quintptr handle = 0;
  Text title;
  Text className;
};

// Visible top-level windows in the toolkit's order, listed afresh. The
// handle of an entry is the address of its top-level widget.
std::vector<TopWindowInfo> ListVisibleTopWindows();
// The first visible top-level window of the process, null when none; the
// windows are listed afresh on every lookup. Only this process's windows
// can be listed, so they all belong to it.
QWidget* FindProcessWindow();

}  // namespace lz
