#pragma once
// Loading the skin engine from the program's embedded image and attaching
// a skin to the application's windows.
#include <QByteArray>

#include "app/FunctionHook.h"
#include "app/ModuleLoader.h"
#include "web/GbkText.h"

class QImage;
class QPainter;

namespace lz {

// The engine's export that attaches a skin held in memory:
// (data, length in bytes, password, hue, saturation, brightness).
inline constexpr char kSkinAttachExport[] = "LzSkinAttachMemory";
using SkinAttachFunction = int (*)(const char* data, unsigned long length, const char* password, int hue,
                                   int saturation, int brightness);

// Decompresses the embedded engine image and loads it from memory; the
// handle is kept as the engine module. On failure the module stays empty
// and false is returned (nothing is reported to the user).
bool LoadSkinEngine();
// The same from a given compressed image.
bool LoadSkinEngineFromImage(const QByteArray& compressedImage);
ModuleHandle SkinEngineModule();

// The program's own skins.
QByteArray MainSkin();
QByteArray FallbackSkin();

// Diverts the colour-keyed drawing function to TransparentBltReplacement
// (installing again first removes), takes FallbackSkin when `skin` is null
// or empty, and hands the skin to the engine's export. Without an engine or
// its export the windows keep their plain look.
void AttachSkinData(const QByteArray* skin, const Text& password, int hue, int saturation, int brightness);

// The diversion of the drawing function, installed by AttachSkinData.
FunctionHook& TransparentBltHook();
// Runs the undiverted drawing function; null while the hook is not installed.
using TransparentBltFunction = int (*)(QPainter*, int, int, int, int, const QImage*, int, int, int, int, unsigned int);
extern TransparentBltFunction TransparentBltTrampoline;
// The replacement: a 16 x 16 destination succeeds without drawing; every
// other call goes to the original with its arguments unchanged.
int TransparentBltReplacement(QPainter* dst, int dstX, int dstY, int dstW, int dstH, const QImage* src, int srcX,
                              int srcY, int srcW, int srcH, unsigned int transparent);

}  // namespace lz
