#pragma once
// Skinning of the box's windows with the built-in skin MainSkin.
#include <QString>

class QWidget;

namespace lz {

// Attaches MainSkin to `window`, with an optional password and hue,
// saturation and brightness adjustments (0 = as designed).
void AttachSkin(QWidget& window, const QString& password = {}, int hue = 0, int saturation = 0, int brightness = 0);

}  // namespace lz
