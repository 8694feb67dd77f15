#include "playback/gui/RainbowMode.h"

#include "playback/gui/RainbowPlayerWindow.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"

namespace lz {

RainbowPlayerWindow* FindRainbowPlayerWindow(MainWindow& w) {
  return w.findChild<RainbowPlayerWindow*>(QString(), Qt::FindDirectChildrenOnly);
}

void BringToFront(MainWindow& w, QWidget& window) {
  // A main window kept on top would cover a window of the normal layer,
  // the player whose sound is already playing included: the box's own
  // windows share its layer.
  if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != w.IsTopMost())
    window.setWindowFlag(Qt::WindowStaysOnTopHint, w.IsTopMost());
  window.show();
  window.raise();
  window.activateWindow();
}

RainbowPlayerWindow* OpenRainbowPlayerWindow(MainWindow& w, const PlayRequest& request) {
  if (RainbowPlayerWindow* open = FindRainbowPlayerWindow(w)) {
    open->Play(request);
    BringToFront(w, *open);
    return open;
  }
  auto* window = new RainbowPlayerWindow(w, w.ViewFactory(), w.RainbowBaseAddress());
  BringToFront(w, *window);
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
