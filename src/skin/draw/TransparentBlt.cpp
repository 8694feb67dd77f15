/*
 * Draws part of an image, stretched onto a painter, after clearing every pixel whose RGB equals
 * the colour key; returns 1 when drawn, 0 otherwise.
 */
#include "skin/draw/TransparentBlt.h"

#include <QImage>
#include <QPainter>

extern "C" __attribute__((visibility("default"), patchable_function_entry(16), noinline)) int LzTransparentBlt(
    QPainter* dst, int dstX, int dstY, int dstW, int dstH, const QImage* src, int srcX, int srcY, int srcW, int srcH,
    unsigned int transparent) {
  if (dst == nullptr || src == nullptr || src->isNull()) return 0;
  if (dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0) return 0;
  const QRect from = QRect(srcX, srcY, srcW, srcH);
  if (!src->rect().contains(from)) return 0;

  QImage part = src->copy(from).convertToFormat(QImage::Format_ARGB32);
  const QRgb key = transparent & 0xFFFFFFu;
  for (int y = 0; y < part.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
    for (int x = 0; x < part.width(); ++x) {
      // Alpha is left out on both sides of the comparison, so the key matches opaque and
      // translucent pixels alike; writing 0 makes the pixel fully transparent.
      if ((line[x] & 0xFFFFFFu) == key) line[x] = 0;
    }
  }
  dst->drawImage(QRect(dstX, dstY, dstW, dstH), part);
  return 1;
}
