#pragma once
// The engine's skin format, a small text file:
//
//   LZSKIN 1
//   transparent=#ff00ff          colour key of the skin's images
//   window=#161a21               palette colours, named after QPalette roles
//   ...
//   [style]
//   QWidget { color: @windowText; }   style sheet; @name is a colour above
//
// Colours are adjusted by hue (degrees), saturation and brightness
// (percent, -100..100) before they reach the palette and the sheet.
#include <QByteArray>
#include <QColor>
#include <QPalette>
#include <QString>
#include <map>

namespace lzskin {

struct SkinData {
  std::map<QString, QColor> colours;
  QString styleSheet;  // with the colour names already substituted
  QRgb transparent = 0xFF00FF;

  QPalette MakePalette(const QPalette& base) const;
};

// False for data that is not in the format above.
bool ParseSkin(const QByteArray& data, int hue, int saturation, int brightness, SkinData* out);
QColor AdjustColour(const QColor& c, int hue, int saturation, int brightness);

}  // namespace lzskin
