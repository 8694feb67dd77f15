/*
 * Draws item pixmaps through the exported colour-key function, so pixels matching the current skin
 * key drop out.
 */
#include "SkinStyle.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "skin/draw/TransparentBlt.h"

namespace lzskin {

SkinStyle::SkinStyle(QStyle* base) : QProxyStyle(base) {}

void SkinStyle::drawItemPixmap(QPainter* painter, const QRect& rect, int alignment, const QPixmap& pixmap) const {
  if (painter == nullptr || pixmap.isNull()) return;
  // Dividing by the device pixel ratio gives the size in layout units: a 64x64 pixmap at ratio 2
  // is placed as 32x32.
  const QSize size = (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
  const QRect at = QStyle::alignedRect(Qt::LeftToRight, Qt::Alignment(alignment), size, rect);
  const QImage image = pixmap.toImage();
  LzTransparentBlt(painter, at.x(), at.y(), at.width(), at.height(), &image, 0, 0, image.width(), image.height(),
                   m_transparent);
}

}  // namespace lzskin
