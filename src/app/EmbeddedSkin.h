#pragma once
// The skin engine image and the two skins built into the program. Defined
// in a source file generated at build time from src/skin.
#include <QByteArray>

namespace lz {

// The engine's shared object, compressed (qCompress format).
QByteArray EmbeddedSkinEngineImage();
// Skin data in the engine's format.
QByteArray EmbeddedMainSkin();
QByteArray EmbeddedFallbackSkin();

}  // namespace lz
