/*
 * Draws a rounded translucent track and a green gradient fill whose width is the value's share of
 * the maximum; SetValue clamps the value and repaints only when it changes.
 */
#include "update/gui/PaintedProgressBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace lz {

PaintedProgressBar::PaintedProgressBar(int maximum, QWidget* parent)
    : QWidget(parent), m_maximum(std::max(1, maximum)) {}

void PaintedProgressBar::SetValue(int value) {
  value = std::clamp(value, 0, m_maximum);
  if (value == m_value) return;
  m_value = value;
  update();
}

void PaintedProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = r.height() / 2;
  QPainterPath track;
  track.addRoundedRect(r, radius, radius);
  p.fillPath(track, QColor(255, 255, 255, 90));
  if (m_value > 0) {
    QRectF done = r;
    // Never narrower than tall, so the fill stays a whole pill: in a 410 by 15 bar (409 by 14
    // inside), value 1 of 100 gives 4.09, raised to 14.
    done.setWidth(std::max(r.height(), r.width() * m_value / m_maximum));
    QPainterPath fill;
    fill.addRoundedRect(done, radius, radius);
    QLinearGradient g(done.topLeft(), done.bottomLeft());
    g.setColorAt(0, QColor(0x7c, 0xe0, 0x8a));
    g.setColorAt(1, QColor(0x1f, 0x9d, 0x4a));
    p.fillPath(fill, g);
  }
  p.setPen(QColor(255, 255, 255, 180));
  p.drawPath(track);
}

}  // namespace lz
