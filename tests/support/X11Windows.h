#pragma once
// The program's windows as the X server sees them, for end-to-end tests
// that run the real program under Xvfb (xdotool).
#include <QSize>
#include <QString>
#include <QStringList>

namespace lz::test {

// Runs a tool and returns its standard output, trimmed.
QString RunTool(const QString& program, const QStringList& args, int timeoutMs = 10000);
// The id of a visible window titled exactly `title` (of `size` when that is
// valid), waiting up to `timeoutMs`; empty when none showed.
QString FindWindow(const QString& title, QSize size, int timeoutMs);
// Clicks at (x, y) inside window `id`.
void ClickIn(const QString& id, int x, int y);

// The program's window titles and the play-choice dialog's size.
inline QString MainWindowTitleText() { return QStringLiteral("澜舟影视盒-v4.2增强版"); }
inline QSize PlayChoiceDialogSize() { return {350, 127}; }
// Clicks "播 放" (at 48,48, 56 x 32) in the play-choice dialog `id`.
inline void ClickPlayInDialog(const QString& id) { ClickIn(id, 76, 64); }

}  // namespace lz::test
