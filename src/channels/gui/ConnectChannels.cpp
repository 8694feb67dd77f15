#include "channels/gui/ConnectChannels.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <memory>

#include "channels/gui/ChannelSelector.h"
#include "channels/gui/PopupHandler.h"
#include "channels/gui/RandomVideo.h"
#include "channels/gui/VideoListPicker.h"
#include "ui/MainWindow.h"

namespace lz {

void ConnectChannels(MainWindow& w) {
  QObject::connect(w.组合框2(), &QComboBox::activated, &w, [&w](int) { On组合框2Selected(w); });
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
