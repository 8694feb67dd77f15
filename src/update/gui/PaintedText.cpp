/*
 * Draws one line of text as a path in three passes, shadow, halo and letters, shrinking the font
 * until the line fits the width; SetText repaints only when the text changes.
 */
#include "update/gui/PaintedText.h"

#include <QPainter>
#include <QPainterPath>

namespace lz {

PaintedText::PaintedText(const QColor& text, const QColor& halo, const QColor& shadow, QWidget* parent)
    : QWidget(parent), m_textColor(text), m_halo(halo), m_shadow(shadow) {
  // Clicks pass through to the widget beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont f(QStringLiteral("微软雅黑"));
  f.setPixelSize(14);
  setFont(f);
}

void PaintedText::SetText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  update();
}

void PaintedText::paintEvent(QPaintEvent*) {
  if (m_text.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Shrunk until the whole text fits the line.
  QFont f = font();
  while (QFontMetrics(f).horizontalAdvance(m_text) + 4 > width() && f.pixelSize() > 8) f.setPixelSize(f.pixelSize() - 1);
  const QFontMetrics fm(f);
  // Puts the baseline where the text's ascent and descent sit centred in the widget's height.
  const QPointF base(2, (height() + fm.ascent() - fm.descent()) / 2.0);
  QPainterPath path;
  path.addText(base, f, m_text);
  // Shadow first and letters last, so the fill covers the inner half of the two-pixel halo.
  p.strokePath(path.translated(1, 1), QPen(m_shadow, 1));
  p.strokePath(path, QPen(m_halo, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.fillPath(path, m_textColor);
}

}  // namespace lz
