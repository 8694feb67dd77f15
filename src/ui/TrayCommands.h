#pragma once
// The tray menu's commands and the top-most toggle 置顶.
#include <QString>

namespace lz {

class MainWindow;

void ConnectTrayCommands(MainWindow& w);

void On关于软件(MainWindow& w);
void On使用说明(MainWindow& w);
void On升级链接(MainWindow& w);
void On关闭软件(MainWindow& w);
void On置顶Clicked(MainWindow& w);

QString AboutText();
QString InstructionsText();
// The share page 升级链接 opens, below ShareDiskHost.
QString UpgradeSharePath();

}  // namespace lz
