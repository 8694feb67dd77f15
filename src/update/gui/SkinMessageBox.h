#pragma once
// The painted-window toolkit's message box: a title, an information icon,
// a block of text and a single "确认" button, centred on the screen.
#include "update/gui/PaintedWindow.h"

class QLabel;

namespace lz {

class SkinMessageBox : public PaintedWindow {
  Q_OBJECT
 public:
  SkinMessageBox(QWidget* owner, const QString& title, const QString& body);
  // Shows the box modally (with the information sound) until 确认.
  static void ShowInformation(QWidget* owner, const QString& title, const QString& body);

 protected:
  void showEvent(QShowEvent*) override;
};

}  // namespace lz
