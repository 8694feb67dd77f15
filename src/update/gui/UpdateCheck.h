#pragma once
// The update check run while MainWindow is created: reads the site's
// bulletin, fills RainbowBaseAddress, removes a leftover update file and may
// offer an upgrade. Returns when done; creation continues afterwards.
#include <functional>

namespace lz {

class MainWindow;

// An accepted, verified and started update ends the process through
// `exitProcess` (std::_Exit by default).
void CheckForUpdate(MainWindow& window);
void CheckForUpdate(MainWindow& window, const std::function<void(int)>& exitProcess);

}  // namespace lz
