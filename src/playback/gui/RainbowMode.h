#pragma once
// The rainbow play mode: the link of 地址 plays in RainbowPlayerWindow.
#include "playback/PlayRequest.h"

class QWidget;

namespace lz {

class MainWindow;
class RainbowPlayerWindow;

// Shows `window`, a window of its own that the box opens beside the main
// window, in the main window's layer (kept on top while 置顶开) and in front.
void BringToFront(MainWindow& w, QWidget& window);

// Opens RainbowPlayerWindow, not modal, and plays the request in it.
// While it is open, the open window plays the new link and comes to the
// front (one rainbow window, never a stack).
RainbowPlayerWindow* OpenRainbowPlayerWindow(MainWindow& w, const PlayRequest& request);
// The open rainbow window, null when none.
RainbowPlayerWindow* FindRainbowPlayerWindow(MainWindow& w);
// "彩虹模式" in PlayChoiceDialog, after it has closed.
void On彩虹模式Clicked(MainWindow& w, const PlayRequest& request);
// Puts On彩虹模式Clicked behind the dialog's rainbow button.
void ConnectRainbowMode(MainWindow& w);

}  // namespace lz
