#pragma once
// "音符云播" of PlayChoiceDialog: types the link in 地址 into the form of the
// cloud-play portal page shown in 网络电视 and submits it.
namespace lz {

class MainWindow;

// The click handler (PlayChoiceDialog closes itself once it returns).
void PortalPlayMode(MainWindow& w);
// Plugs the handler into MainWindow's hooks.
void ConnectPortalPlayMode(MainWindow& w);

}  // namespace lz
