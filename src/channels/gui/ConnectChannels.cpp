#include "channels/gui/ConnectChannels.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QWheelEvent>
#include <memory>

#include "channels/gui/ChannelSelector.h"
#include "channels/gui/PopupHandler.h"
#include "channels/gui/RandomVideo.h"
#include "channels/gui/VideoListPicker.h"
#include "ui/MainWindow.h"

namespace lz {

namespace {

// A channel runs only when the user chooses it: a click on an item or
// Enter in the open list. A combo box also "activates" every item a wheel
// turn or an arrow key passes over while it is closed (the rainbow player
// would open on the way): a wheel turn over it does nothing, and a key that
// would step through the closed list opens the list instead.
class DeliberateChoiceFilter final : public QObject {
 public:
  explicit DeliberateChoiceFilter(QComboBox* box) : QObject(box), m_box(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != m_box) return false;
    if (event->type() == QEvent::Wheel) return true;
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      case Qt::Key_Escape:
      case Qt::Key_Space:
      case Qt::Key_F4:
      case Qt::Key_Return:
      case Qt::Key_Enter:
        return false;
      default:
        break;
    }
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const bool steps = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_PageUp ||
                       key->key() == Qt::Key_PageDown || key->key() == Qt::Key_Home || key->key() == Qt::Key_End ||
                       key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || !key->text().isEmpty();
    if (!steps) return false;
    m_box->showPopup();
    return true;
  }

 private:
  QComboBox* m_box;
};

}  // namespace

void ConnectChannels(MainWindow& w) {
  QObject::connect(w.组合框2(), &QComboBox::activated, &w, [&w](int) { On组合框2Selected(w); });
  w.组合框2()->installEventFilter(new DeliberateChoiceFilter(w.组合框2()));
  QObject::connect(w.随机(), &QPushButton::clicked, &w, [&w] { On随机Clicked(w); });
  auto picker = std::make_shared<VideoListPicker>();
  QObject::connect(w.组合框3(), &QComboBox::activated, &w, [&w, picker](int index) { picker->Open(w, index); });
  // The list is filled when focus enters the combo box from outside it.
  // Its edit line and its drop-down list count as inside: picking an item
  // from the drop-down is no new visit.
  QObject::connect(qApp, &QApplication::focusChanged, &w, [&w, picker](QWidget* old, QWidget* now) {
    QComboBox* list = w.组合框3();
    auto inside = [list](QWidget* x) {
      for (; x; x = x->parentWidget())
        if (x == list) return true;
      return false;
    };
    if (inside(now) && !inside(old)) picker->Fill(w);
  });
  auto* popups = new PopupHandler(w);
  w.View(ViewId::互联网浏览器A).SetNewWindowHandler([popups] { return popups->OnNewWindowRequest(); });
}

}  // namespace lz
