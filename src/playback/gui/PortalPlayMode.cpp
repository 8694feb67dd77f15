#include "playback/gui/PortalPlayMode.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "ui/MainWindow.h"
#include "web/Endpoints.h"
#include "web/HtmlPage.h"

namespace lz {

namespace {

// Types the link into the portal form and submits it. A busy machine may
// not yet answer for the page just loaded, or the page may still be
// building its form: the form is looked for again a few times.
void FillPortalForm(QPointer<MainWindow> window, std::shared_ptr<HtmlPage> page, Text link, int attempt) {
  if (!window) return;
  constexpr int kAttempts = 20;
  constexpr int kPauseMs = 250;
  const bool attached = page->Attach(window->View(ViewId::网络电视).NativeHandle());
  if (!attached || !page->TextBoxSet().Select("playurl") || !page->ButtonSet().Select("playfrm")) {
    if (attempt + 1 < kAttempts)
      QTimer::singleShot(kPauseMs, window, [window, page, link, attempt] { FillPortalForm(window, page, link, attempt + 1); });
    return;
  }
  page->TextBoxSet().SetValue(link);
  page->ButtonSet().Click();
}

}  // namespace

void PortalPlayMode(MainWindow& w, const PlayRequest& request, const std::shared_ptr<HtmlPage>& portal) {
  // The buffering notice is the whole handling of a failing portal page.
  w.标签1()->show();
  w.SetAddressText(request.link);
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost) + "/");
  w.View(ViewId::网络电视1).Navigate(EndpointBase(Endpoint::SiteHost));
  w.View(ViewId::QQ网络电视).SetAddress(EndpointBase(Endpoint::RainbowHost) + "/frank.php");

  const QSize outer = w.OuterSize();
  PageView& portalView = w.View(ViewId::网络电视);
  portalView.Place(-1, -110, outer.width() + 10, outer.height());
  w.View(ViewId::互联网浏览器A).Hide();
  w.View(ViewId::QQ网络电视).Hide();
  portalView.Show();
  // The notice lies above the enlarged view; the keys go to the page.
  w.标签1()->raise();
  w.FocusShownPage();

  // The portal page itself, loaded afresh: a channel or the rainbow mode may
  // have left another page in this view, one without the form.
  portalView.SetAddress(EndpointBase(Endpoint::PortalHost) + "/");
  if (!portal) return;
  const QPointer<MainWindow> window(&w);
  portalView.AfterLoad([window, page = portal, link = request.link](bool loaded) {
    // A portal page that did not load has no form: nothing is filled or clicked.
    if (window && loaded) FillPortalForm(window, page, link, 0);
  });
}

void ConnectPortalPlayMode(MainWindow& w, std::shared_ptr<HtmlPage> portal) {
  w.hooks().portalPlayMode = [&w, portal = std::move(portal)](const PlayRequest& request) {
    PortalPlayMode(w, request, portal);
  };
}

}  // namespace lz
