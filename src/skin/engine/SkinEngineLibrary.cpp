// The engine's single export: attach a skin held in memory to the running
// QApplication (style, palette and style sheet).
#include <QApplication>
#include <QPointer>
#include <QStyleFactory>

#include "SkinData.h"
#include "SkinStyle.h"

namespace {
QPointer<lzskin::SkinStyle> g_style;
}  // namespace

// Returns 1 when the skin was applied, 0 for bad data or no application.
// `password` opens protected skins; the skins built into the program are
// not protected, so it is accepted and not needed.
extern "C" __attribute__((visibility("default"))) int LzSkinAttachMemory(const char* data, unsigned long length,
                                                                         const char* password, int hue, int saturation,
                                                                         int brightness) {
  (void)password;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr || data == nullptr || length == 0 || length > (1u << 24)) return 0;
  lzskin::SkinData skin;
  if (!lzskin::ParseSkin(QByteArray(data, static_cast<qsizetype>(length)), hue, saturation, brightness, &skin)) {
    return 0;
  }
  if (g_style.isNull()) {
    QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"));
    g_style = new lzskin::SkinStyle(base);
    QApplication::setStyle(g_style);
  }
  g_style->SetTransparent(skin.transparent);
  const QPalette palette = skin.MakePalette(g_style->standardPalette());
  if (QApplication::palette() != palette) QApplication::setPalette(palette);
  // Setting a sheet polishes every widget again; each new window attaches
  // the same skin, so an unchanged sheet is left alone.
  if (app->styleSheet() != skin.styleSheet) app->setStyleSheet(skin.styleSheet);
  return 1;
}
