#pragma once
// Opening an address in the user's default web browser.
#include <QString>
#include <QStringList>

#include "web/GbkText.h"

namespace lz {

// Starts the XDG default browser (xdg-settings, else xdg-mime, and the
// Exec line of its desktop entry) with the address as one argument, or
// xdg-open when no usable browser is registered. No shell is involved.
// True when a program was started.
bool OpenInDefaultBrowser(const Text& address);

// The command of a desktop entry's Exec value for `address`: program first,
// then its arguments, with the field codes expanded. Empty for an empty or
// malformed value.
QStringList DesktopExecCommand(const QString& exec, const QString& address);

}  // namespace lz
