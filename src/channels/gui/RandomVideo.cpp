#include "channels/gui/RandomVideo.h"

#include "ui/Clipboard.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"
#include "web/HtmlEntities.h"
#include "web/PageFetcher.h"
#include "web/RegexHelper.h"

namespace lz {

void On随机Clicked(MainWindow& w) {
  RegexHelper matcher;
  // The page is handed over, not copied.
  matcher.Create(kRandomLinkPattern, w.pages().Fetch(EndpointBase(Endpoint::RandomPageHost) + "/?rand"));
  // The link is an attribute value of the page: "&" is written "&amp;" there.
  w.SetAddressText(DecodeHtmlEntities(matcher.SubMatchText(1, 1)));
  // The play routine reads the link from the clipboard.
  w.clipboard().WriteText(w.AddressText());
  w.OpenPlayChoiceDialog();
}

}  // namespace lz
