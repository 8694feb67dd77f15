#include "app/Skin.h"

#include "app/SkinEngine.h"

namespace lz {

void AttachSkin(QWidget& window, const QString& password, int hue, int saturation, int brightness) {
  // The engine skins the whole application: every window, this one
  // included, takes the look (and keeps the plain one without an engine).
  (void)window;
  const QByteArray skin = MainSkin();
  AttachSkinData(&skin, FromQString(password), hue, saturation, brightness);
}

}  // namespace lz
