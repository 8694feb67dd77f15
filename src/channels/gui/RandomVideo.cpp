#include "channels/gui/RandomVideo.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

#include "text/LinkClassifier.h"
#include "ui/Clipboard.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"
#include "web/HtmlEntities.h"
#include "web/PageFetcher.h"
#include "web/RegexHelper.h"

namespace lz {

QString RandomWaitText() {
  return QStringLiteral("正在向随机视频服务要一个视频（最多等 %1 秒）……").arg(kRandomWaitSeconds);
}

QString RandomFailedText(bool answered) {
  return answered ? QStringLiteral("随机视频服务回应了，但回应里没有视频链接。请稍后再点“随机”试试。")
                  : QStringLiteral(
                        "随机视频服务在 %1 秒内没有回应（可能没有联网，或服务暂时不可用）。请稍后再点“随机”试试。")
                        .arg(kRandomWaitSeconds);
}

void On随机Clicked(MainWindow& w) {
  QPushButton* button = w.随机();
  if (!button->isEnabled()) return;  // a click while the box is already asking
  // While the service is asked the window keeps working; 地址 says what
  // the box is waiting for, and the button waits with it.
  const Text before = w.AddressText();
  w.地址()->setText(RandomWaitText());
  w.地址()->setCursorPosition(0);
  button->setEnabled(false);
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  const Text page = w.pages().FetchWithin(EndpointBase(Endpoint::RandomPageHost) + "/?rand", kRandomWaitSeconds);
  QGuiApplication::restoreOverrideCursor();
  button->setEnabled(true);

  RegexHelper matcher;
  matcher.Create(kRandomLinkPattern, page);
  // The link is an attribute value of the page: "&" is written "&amp;" there.
  const Text link = DecodeHtmlEntities(matcher.SubMatchText(1, 1));
  if (!ClassifyCopiedLink(link).IsLink()) {
    // Said plainly; 地址 and the clipboard stay as they were.
    w.SetAddressText(before);
    w.desktop().MessageBox(&w, RandomFailedText(!page.empty()), QString(), Desktop::Icon::Information,
                           Desktop::Buttons::Ok);
    return;
  }
  w.SetAddressText(link);
  // The play routine reads the link from the clipboard.
  w.clipboard().WriteText(w.AddressText());
  w.OpenPlayChoiceDialog();
}

}  // namespace lz
