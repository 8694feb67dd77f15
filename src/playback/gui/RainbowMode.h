#pragma once
// The rainbow play mode: the link of 地址 plays in RainbowPlayerWindow.
namespace lz {

class MainWindow;
class RainbowPlayerWindow;

// Opens RainbowPlayerWindow, not modal, and plays the text of 地址 in it.
// While it is open, the open window plays the new link and comes to the
// front (one rainbow window, never a stack).
RainbowPlayerWindow* OpenRainbowPlayerWindow(MainWindow& w);
// The open rainbow window, null when none.
RainbowPlayerWindow* FindRainbowPlayerWindow(MainWindow& w);
// "彩虹模式" in PlayChoiceDialog (the dialog closes itself afterwards).
void On彩虹模式Clicked(MainWindow& w);
// Puts On彩虹模式Clicked behind the dialog's rainbow button.
void ConnectRainbowMode(MainWindow& w);

}  // namespace lz
