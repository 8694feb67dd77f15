#pragma once
// The update check of MainWindow's creation: reads the site's bulletin
// through the window's page fetcher, gives the window its rainbow base
// address, removes a leftover update file and may offer an upgrade.
// CheckForUpdate returns when done; MainWindow runs it through
// CheckForUpdateFromEventLoop once its window is on screen, so that a slow
// or dripping site never keeps the window from appearing.
#include <functional>
#include <optional>

#include "update/UpdateModuleState.h"

namespace lz {

class MainWindow;

// An accepted, verified and started update ends the process through
// `exitProcess` (std::_Exit by default). Returns the state the update module
// ran with once the user agreed to upgrade; nothing when no upgrade was
// offered or it was declined.
void CheckForUpdate(MainWindow& window);
std::optional<UpdateModuleState> CheckForUpdate(MainWindow& window, const std::function<void(int)>& exitProcess);
// Runs CheckForUpdate(window) from the event loop, after the caller's
// remaining work; returns at once.
void CheckForUpdateFromEventLoop(MainWindow& window);

}  // namespace lz
