#pragma once
// The update check of MainWindow's creation: reads the site's bulletin,
// fills RainbowBaseAddress, removes a leftover update file and may offer an
// upgrade. CheckForUpdate returns when done; MainWindow runs it through
// CheckForUpdateFromEventLoop once its window is on screen, so that a slow
// or dripping site never keeps the window from appearing.
#include <functional>

namespace lz {

class MainWindow;

// An accepted, verified and started update ends the process through
// `exitProcess` (std::_Exit by default).
void CheckForUpdate(MainWindow& window);
void CheckForUpdate(MainWindow& window, const std::function<void(int)>& exitProcess);
// Runs CheckForUpdate(window) from the event loop, after the caller's
// remaining work; returns at once.
void CheckForUpdateFromEventLoop(MainWindow& window);

}  // namespace lz
