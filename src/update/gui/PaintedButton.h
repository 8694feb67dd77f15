#pragma once
// A button drawn by the painted-window toolkit: a rounded translucent
// plate with its caption, lighter under the mouse.
#include <QAbstractButton>

namespace lz {

class PaintedButton : public QAbstractButton {
  Q_OBJECT
 public:
  PaintedButton(const QString& caption, int elementId, QWidget* parent);
  int ElementId() const { return m_elementId; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  int m_elementId;
  bool m_hover = false;
};

}  // namespace lz
