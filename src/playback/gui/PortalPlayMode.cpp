#include "playback/gui/PortalPlayMode.h"

#include <QLabel>
#include <QPointer>
#include <memory>

#include "app/GlobalState.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"
#include "web/HtmlPage.h"

namespace lz {

void PortalPlayMode(MainWindow& w, const PlayRequest& request) {
  // The buffering notice is the whole handling of a failing portal page.
  w.标签1()->show();
  w.SetAddressText(request.link);
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost) + "/");
  w.View(ViewId::网络电视1).Navigate(EndpointBase(Endpoint::SiteHost));
  w.View(ViewId::QQ网络电视).SetAddress(EndpointBase(Endpoint::RainbowHost) + "/frank.php");

  const QSize outer = w.OuterSize();
  PageView& portal = w.View(ViewId::网络电视);
  portal.Place(-1, -110, outer.width() + 10, outer.height());
  w.View(ViewId::互联网浏览器A).Hide();
  w.View(ViewId::QQ网络电视).Hide();
  portal.Show();

  // The portal page itself, loaded afresh: a channel or the rainbow mode may
  // have left another page in this view, one without the form.
  portal.SetAddress(EndpointBase(Endpoint::PortalHost) + "/");
  std::shared_ptr<HtmlPage> page = w.state().PageAccess;
  if (!page) return;
  const QPointer<MainWindow> window(&w);
  portal.AfterLoad([window, page, link = request.link](bool loaded) {
    // A portal page that did not load has no form: nothing is filled or clicked.
    if (!window || !loaded) return;
    page->Attach(window->View(ViewId::网络电视).NativeHandle());
    page->TextBoxSet().Select("playurl");
    page->TextBoxSet().SetValue(link);
    page->ButtonSet().Select("playfrm");
    page->ButtonSet().Click();
  });
}

void ConnectPortalPlayMode(MainWindow& w) {
  w.hooks().portalPlayMode = [&w](const PlayRequest& request) { PortalPlayMode(w, request); };
}

}  // namespace lz
