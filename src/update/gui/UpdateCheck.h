#pragma once
// The update check run while MainWindow is created: reads the site's
// bulletin, fills RainbowBaseAddress, removes a leftover update file and may
// offer an upgrade. Returns when done; creation continues afterwards.
namespace lz {

class MainWindow;

void CheckForUpdate(MainWindow& window);

}  // namespace lz
