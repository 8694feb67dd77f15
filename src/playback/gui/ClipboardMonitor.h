#pragma once
// The clipboard monitor: 时钟2 polls the clipboard every 100 ms into 复制2;
// a new text that begins with a known link prefix opens PlayChoiceDialog
// while 监控 reads "监控开".
#include <QString>

namespace lz {

class MainWindow;

void ConnectClipboardMonitor(MainWindow& w);

void On监控Clicked(MainWindow& w);
// One tick of 时钟2: remembers 复制2, writes the clipboard text into it and
// runs On复制2Changed with what it held before.
void On时钟2Tick(MainWindow& w);
// A new clipboard text that is a link opens PlayChoiceDialog while the
// monitor is on.
void On复制2Changed(MainWindow& w, const QString& previous);

}  // namespace lz
