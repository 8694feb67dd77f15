#pragma once
namespace lz {

class MainWindow;

// Connects the channel selector, the random button, the video list picker
// and the pop-up handling of MainWindow.
void ConnectChannels(MainWindow& w);

}  // namespace lz
