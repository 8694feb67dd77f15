#include "playback/gui/PortalPlayMode.h"

#include <QLabel>

#include "app/GlobalState.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"
#include "web/HtmlPage.h"

namespace lz {

void PortalPlayMode(MainWindow& w) {
  // The buffering notice is the whole handling of a failing portal page.
  w.标签1()->show();
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost) + "/");
  w.View(ViewId::网络电视1).Navigate(EndpointBase(Endpoint::SiteHost));
  w.View(ViewId::QQ网络电视).SetAddress(EndpointBase(Endpoint::RainbowHost) + "/frank.php");

  const QSize outer = w.OuterSize();
  PageView& portal = w.View(ViewId::网络电视);
  portal.Place(-1, -110, outer.width() + 10, outer.height());
  w.View(ViewId::互联网浏览器A).Hide();
  w.View(ViewId::QQ网络电视).Hide();
  portal.Show();

  // The form is looked for in whatever page the view holds; a page without
  // it selects nothing, so nothing is filled or clicked.
  HtmlPage* page = w.state().PageAccess.get();
  if (page == nullptr) return;
  page->Attach(portal.NativeHandle());
  page->TextBoxSet().Select("playurl");
  page->TextBoxSet().SetValue(w.AddressText());
  page->ButtonSet().Select("playfrm");
  page->ButtonSet().Click();
}

void ConnectPortalPlayMode(MainWindow& w) {
  w.hooks().portalPlayMode = [&w] { PortalPlayMode(w); };
}

}  // namespace lz
