/*
 * Keeps the engine module loaded from the compressed embedded image and the hook on the
 * colour-keyed drawing call. Attaching a skin installs the hook, then passes the chosen skin bytes
 * to the engine's attach export. The replacement reaches the original call only through the
 * trampoline global.
 */
#include "app/SkinEngine.h"

#include "app/EmbeddedSkin.h"
#include "skin/draw/TransparentBlt.h"

namespace lz {

namespace {
ModuleHandle g_engine = nullptr;
}  // namespace

TransparentBltFunction TransparentBltTrampoline = nullptr;

bool LoadSkinEngineFromImage(const QByteArray& compressedImage) {
  // Cleared first, so a failed load leaves no earlier module behind.
  g_engine = nullptr;
  // qUncompress returns an empty array for a damaged stream.
  const QByteArray image = compressedImage.size() > 4 ? qUncompress(compressedImage) : QByteArray();
  // Images of four bytes or fewer fail here without being decompressed.
  if (image.isEmpty()) return false;
  g_engine = LoadModuleFromMemory(image);
  return g_engine != nullptr;
}

bool LoadSkinEngine() { return LoadSkinEngineFromImage(EmbeddedSkinEngineImage()); }

ModuleHandle SkinEngineModule() { return g_engine; }

QByteArray MainSkin() { return EmbeddedMainSkin(); }
QByteArray FallbackSkin() { return EmbeddedFallbackSkin(); }

FunctionHook& TransparentBltHook() {
  static FunctionHook hook;
  return hook;
}

int TransparentBltReplacement(QPainter* dst, int dstX, int dstY, int dstW, int dstH, const QImage* src, int srcX,
                              int srcY, int srcW, int srcH, unsigned int transparent) {
  if (dstW == 16 && dstH == 16) return 1;
  if (TransparentBltTrampoline == nullptr) return 0;
  return TransparentBltTrampoline(dst, dstX, dstY, dstW, dstH, src, srcX, srcY, srcW, srcH, transparent);
}

void AttachSkinData(const QByteArray* skin, const Text& password, int hue, int saturation, int brightness) {
  // Cleared before reinstalling, which removes the old hook; a failed Install returns 0 and keeps
  // it null.
  TransparentBltTrampoline = nullptr;
  TransparentBltTrampoline = reinterpret_cast<TransparentBltFunction>(TransparentBltHook().Install(
      LZ_DRAW_LIBRARY, LZ_DRAW_TRANSPARENT_BLT, reinterpret_cast<void*>(&TransparentBltReplacement)));

  const QByteArray data = (skin != nullptr && !skin->isEmpty()) ? *skin : FallbackSkin();

  auto attach = reinterpret_cast<SkinAttachFunction>(GetModuleExport(g_engine, kSkinAttachExport));
  // Null without a loaded engine, as GetModuleExport returns null for a null handle.
  if (attach == nullptr) return;
  attach(data.constData(), static_cast<unsigned long>(data.size()), password.c_str(), hue, saturation, brightness);
}

}  // namespace lz
