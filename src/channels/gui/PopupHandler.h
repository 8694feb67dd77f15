#pragma once
// New-window requests of 互联网浏览器A: each lands in a throw-away copy of
// the hidden template 互联网浏览器B, shown as a small strip and destroyed,
// with every earlier copy, five seconds later.
#include <QObject>
#include <memory>
#include <vector>

#include "ui/PageView.h"

namespace lz {

class MainWindow;

inline constexpr int kPopupLifetimeMs = 5000;

// The clones made so far. `count` never decreases; slot n (1-based) holds
// the n-th clone, which stays there, destroyed, once its time is over.
struct PopupClones {
  static constexpr int kSlots = 10000;

  PopupClones() : table(kSlots) {}
  std::unique_ptr<PageView>& Slot(int n) { return table.at(size_t(n - 1)); }

  int count = 0;
  std::vector<std::unique_ptr<PageView>> table;
};

// Owned by the main window (a child of it); destroys every clone it made
// when it goes.
class PopupHandler : public QObject {
  Q_OBJECT
 public:
  explicit PopupHandler(MainWindow& w);
  ~PopupHandler() override;

  // Returns the clone the request's page is bound to; null when none could
  // be made (the request then opens no window). The clean-up runs from a
  // timer, so the user interface keeps running meanwhile.
  PageView* OnNewWindowRequest();
  // Destroys the clones in slots 1 to count, in slot order.
  void DestroyClones();

  PopupClones& Clones() { return m_clones; }

 private:
  MainWindow& m_window;
  PopupClones m_clones;
};

}  // namespace lz
