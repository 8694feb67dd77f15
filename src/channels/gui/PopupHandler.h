#pragma once
// New-window requests of 互联网浏览器A: each lands in a throw-away copy of
// the hidden template 互联网浏览器B, shown as a small strip and destroyed,
// with every earlier copy, five seconds later.
namespace lz {

class MainWindow;
class PageView;

inline constexpr int kPopupLifetimeMs = 5000;

// Returns the clone the request's page is bound to; null when none could be
// made (the request then opens no window). The clean-up runs from a timer,
// so the user interface keeps running meanwhile.
PageView* OnNewWindowRequest(MainWindow& w);
// Destroys the clones in slots 1 to PopupCloneCount, in slot order.
void DestroyPopupClones(MainWindow& w);

}  // namespace lz
