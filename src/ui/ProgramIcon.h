#pragma once
// The program's own icon (window, tray, desktop shortcut).
#include <QIcon>
#include <QString>

namespace lz {

// The icon with images of 16, 24, 32, 48, 64 and 128 pixels.
QIcon ProgramIcon();
// Resource path of the icon's vector source (what the desktop entry points at).
QString ProgramIconResource();

}  // namespace lz
