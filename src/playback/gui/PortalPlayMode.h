#pragma once
// "音符云播" of PlayChoiceDialog: types the link in 地址 into the form of the
// cloud-play portal page shown in 网络电视 and submits it.
#include <memory>

#include "playback/PlayRequest.h"

namespace lz {

class HtmlPage;
class MainWindow;

// "音符云播", after PlayChoiceDialog has closed: loads the portal page into
// 网络电视 and, once it is there, types the request's link into its form
// through `portal` (null: nothing is filled in).
void PortalPlayMode(MainWindow& w, const PlayRequest& request, const std::shared_ptr<HtmlPage>& portal);
// Plugs the handler into MainWindow's hooks; it fills the form through `portal`.
void ConnectPortalPlayMode(MainWindow& w, std::shared_ptr<HtmlPage> portal);

}  // namespace lz
