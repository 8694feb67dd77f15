#pragma once
// The program's visible top-level windows, and the one that owns notices.
#include <QtGlobal>
#include <vector>

class QWidget;

namespace lz {

struct GlobalState;
struct TopWindowInfo;

// Visible top-level windows in the toolkit's order, listed afresh. The
// handle of an entry is the address of its top-level widget.
std::vector<TopWindowInfo> ListVisibleTopWindows();
// The first visible top-level window of the process, null when none. The
// list is rebuilt into state.WindowList on every lookup. Only this
// process's windows can be listed, so they all belong to it.
QWidget* FindProcessWindow(GlobalState& state);
QWidget* FindProcessWindow();

}  // namespace lz
