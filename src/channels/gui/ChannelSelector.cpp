#include "channels/gui/ChannelSelector.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <random>

#include "playback/gui/RainbowMode.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"

namespace lz {
namespace {

Text Site(const char* path) { return EndpointBase(Endpoint::SiteHost) + path; }
Text RainbowStart() { return EndpointBase(Endpoint::RainbowHost) + "/frank.php"; }

}  // namespace

void PlaceChannelViewFullSize(MainWindow& w, int top) {
  const QSize outer = w.OuterSize();
  // The view ends no lower than the page area the layout gives the browser
  // (top -1, height H - 82): the BT playlist box, the address box and the
  // buttons under it stay in sight.
  const int height = std::min(outer.height() - 52, outer.height() - 83 - top);
  w.View(ViewId::网络电视).Place(-1, top, outer.width() + 10, height);
}

void On组合框2Selected(MainWindow& w) {
  // Every test reads the selection afresh and runs on its own, as the
  // item texts are distinct exactly one branch runs.
  auto selected = [&w](const char* text) { return w.组合框2()->currentText() == QString::fromUtf8(text); };
  PageView& browser = w.View(ViewId::互联网浏览器A);
  PageView& channel = w.View(ViewId::网络电视);
  PageView& rainbow = w.View(ViewId::QQ网络电视);

  if (selected("电视直播")) {
    channel.SetAddress(EndpointBase(Endpoint::PortalHost) + "/");
    rainbow.SetAddress(RainbowStart());
    rainbow.Hide();
    browser.Show();
    channel.Hide();
    w.标签1()->hide();
    browser.Navigate(EndpointBase(Endpoint::TvGuideHost) + "/huashu.htm");
  }
  if (selected("凤凰视频")) {
    channel.Show();
    browser.Hide();
    PlaceChannelViewFullSize(w, -1);
    rainbow.SetAddress(RainbowStart());
    rainbow.Hide();
    channel.SetAddress(RainbowStart());
    channel.Navigate(Site("/tv/fhsp1.html"));
  }
  const struct {
    const char* item;
    const char* path;
  } pages[] = {
      {"酷狗音乐", "/tv/kgyy1.html"}, {"在线电台", "/tv/wldt1.html"}, {"爱奇艺 ", "/tv/qyzx1.html"}, {"留言", "/book"}};
  for (const auto& page : pages) {
    if (!selected(page.item)) continue;
    channel.Hide();
    browser.Show();
    rainbow.SetAddress(RainbowStart());
    rainbow.Hide();
    channel.SetAddress(RainbowStart());
    browser.Navigate(Site(page.path));
  }
  if (selected("随机")) {
    w.SetAddressText("");
    browser.Navigate(Site("/"));
    std::mt19937 random(unsigned(std::chrono::system_clock::now().time_since_epoch().count()));
    const int k = std::uniform_int_distribution<int>(1, 2)(random);
    w.SetAddressText(w.AddressText() + kRandomKeys[k - 1]);
    PlaceChannelViewFullSize(w, -60);
    browser.Hide();
    channel.Show();
    channel.SetAddress(RainbowStart() + "?" + w.AddressText());
    w.地址()->setText(QStringLiteral("BT播放列表……     "));
    w.组合框3()->show();
    w.组合框1()->hide();
  }
  if (selected("彩虹模式")) {
    channel.Hide();
    browser.Show();
    channel.SetAddress(RainbowStart());
    browser.Navigate(EndpointBase(Endpoint::SiteHost));
    rainbow.SetAddress(RainbowStart());
    rainbow.Hide();
    // The link in 地址, when it holds one; else the rainbow start page.
    OpenRainbowPlayerWindow(w, MakePlayRequest(w.AddressText()));
  }
}

}  // namespace lz
