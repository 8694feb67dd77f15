// Placeholder until the skin engine lands: windows keep the toolkit's look.
#include "app/Skin.h"

namespace lz {

void AttachSkin(QWidget&, const QString&, int, int, int) {}

}  // namespace lz
