/*
 * Paints a rounded white plate whose opacity follows the button's state, with a white outline and
 * a dark centred caption; entering and leaving set the hover flag and request a repaint.
 */
#include "update/gui/PaintedButton.h"

#include <QPainter>
#include <QPainterPath>

namespace lz {

PaintedButton::PaintedButton(const QString& caption, int elementId, QWidget* parent)
    : QAbstractButton(parent), m_elementId(elementId) {
  setText(caption);
  setCursor(Qt::PointingHandCursor);
}

void PaintedButton::enterEvent(QEnterEvent*) {
  m_hover = true;
  update();
}

void PaintedButton::leaveEvent(QEvent*) {
  m_hover = false;
  update();
}

void PaintedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 4, 4);
  // Pressed wins over hover: alpha 150 while down, 120 under the mouse, 80 at rest.
  const int alpha = isDown() ? 150 : m_hover ? 120 : 80;
  p.fillPath(path, QColor(255, 255, 255, alpha));
  p.setPen(QColor(255, 255, 255, 200));
  p.drawPath(path);
  p.setPen(QColor(0x10, 0x30, 0x50));
  p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace lz
