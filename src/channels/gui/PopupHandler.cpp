#include "channels/gui/PopupHandler.h"

#include <QTimer>
#include <algorithm>

#include "ui/MainWindow.h"

namespace lz {

PopupHandler::PopupHandler(MainWindow& w) : QObject(&w), m_window(w) {}

PopupHandler::~PopupHandler() {
  // Clones go in slot order; destroying one already destroyed has no effect.
  for (auto& clone : m_clones.table) {
    if (clone) clone->Destroy();
    clone.reset();
  }
}

PageView* PopupHandler::OnNewWindowRequest() {
  const int n = ++m_clones.count;
  PageView* bound = nullptr;
  // Past the last slot there is nowhere to keep a clone: the request opens
  // no window, and the clean-up below still runs.
  if (n <= PopupClones::kSlots) {
    if (auto clone = m_window.View(ViewId::互联网浏览器B).CloneFromTemplate()) {
      m_clones.Slot(n) = std::move(clone);
      bound = m_clones.Slot(n).get();
      bound->Show();
    }
  }
  QTimer::singleShot(kPopupLifetimeMs, this, [this] { DestroyClones(); });
  return bound;
}

void PopupHandler::DestroyClones() {
  const int last = std::min(m_clones.count, PopupClones::kSlots);
  for (int i = 1; i <= last; ++i)
    if (auto& clone = m_clones.Slot(i)) clone->Destroy();
}

}  // namespace lz
