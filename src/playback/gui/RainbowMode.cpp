#include "playback/gui/RainbowMode.h"

#include "playback/gui/RainbowPlayerWindow.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"

namespace lz {

RainbowPlayerWindow* FindRainbowPlayerWindow(MainWindow& w) {
  return w.findChild<RainbowPlayerWindow*>(QString(), Qt::FindDirectChildrenOnly);
}

RainbowPlayerWindow* OpenRainbowPlayerWindow(MainWindow& w, const PlayRequest& request) {
  if (RainbowPlayerWindow* open = FindRainbowPlayerWindow(w)) {
    open->Play(request);
    open->raise();
    open->activateWindow();
    return open;
  }
  auto* window = new RainbowPlayerWindow(w, w.ViewFactory(), w.RainbowBaseAddress());
  window->show();
  window->OnCreated(request);
  return window;
}

void On彩虹模式Clicked(MainWindow& w, const PlayRequest& request) {
  const Text rainbowStart = EndpointBase(Endpoint::RainbowHost) + "/frank.php";
  w.View(ViewId::网络电视).Hide();
  w.View(ViewId::互联网浏览器A).Show();
  w.View(ViewId::网络电视).SetAddress(rainbowStart);
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost));
  w.View(ViewId::QQ网络电视).SetAddress(rainbowStart);
  w.View(ViewId::QQ网络电视).Hide();
  OpenRainbowPlayerWindow(w, request);
}

void ConnectRainbowMode(MainWindow& w) {
  w.hooks().rainbowMode = [&w](const PlayRequest& request) { On彩虹模式Clicked(w, request); };
}

}  // namespace lz
