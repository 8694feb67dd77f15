#include "channels/gui/PopupHandler.h"

#include <QTimer>
#include <algorithm>

#include "app/GlobalState.h"
#include "ui/MainWindow.h"

namespace lz {

PageView* OnNewWindowRequest(MainWindow& w) {
  GlobalState& s = w.state();
  const int n = ++s.PopupCloneCount;
  PageView* bound = nullptr;
  // Past the last slot there is nowhere to keep a clone: the request opens
  // no window, and the clean-up below still runs.
  if (n <= GlobalState::kPopupCloneSlots) {
    if (auto clone = w.View(ViewId::互联网浏览器B).CloneFromTemplate()) {
      s.PopupClone(n) = std::move(clone);
      bound = s.PopupClone(n).get();
      bound->Show();
    }
  }
  QTimer::singleShot(kPopupLifetimeMs, &w, [&w] { DestroyPopupClones(w); });
  return bound;
}

void DestroyPopupClones(MainWindow& w) {
  GlobalState& s = w.state();
  const int last = std::min(s.PopupCloneCount, GlobalState::kPopupCloneSlots);
  for (int i = 1; i <= last; ++i)
    if (auto& clone = s.PopupClone(i)) clone->Destroy();
}

}  // namespace lz
