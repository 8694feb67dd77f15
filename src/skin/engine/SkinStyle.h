#pragma once
// The skin's style: the Fusion look underneath, with the skin's small
// images (label and item pixmaps) drawn colour-keyed through the shared
// drawing function, so that a diversion of that function applies to them.
#include <QProxyStyle>

namespace lzskin {

class SkinStyle : public QProxyStyle {
 public:
  explicit SkinStyle(QStyle* base);

  void SetTransparent(QRgb key) { m_transparent = key; }

  void drawItemPixmap(QPainter* painter, const QRect& rect, int alignment, const QPixmap& pixmap) const override;

 private:
  QRgb m_transparent = 0xFF00FF;
};

}  // namespace lzskin
