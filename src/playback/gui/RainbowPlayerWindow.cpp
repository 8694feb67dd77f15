#include "playback/gui/RainbowPlayerWindow.h"

#include <algorithm>

#include "playback/LinkCodecs.h"
#include "playback/gui/PlayDispatch.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"
#include "web/gui/CheckedAddress.h"

namespace lz {

QString RainbowPlayerWindowTitle() { return QStringLiteral("澜舟影视盒-v4.2QQ云点播 彩虹云点播核心   "); }

Text RainbowQvodSamplePath() {
  return FromQString(QStringLiteral(
      "/v6/qvod.html?qvod://4570066|9057EEFFCBE852CF33CBBE3FD45572E50C751A49|《变形金刚2》游戏预告片.rmvb|"));
}

RainbowPlayerWindow::RainbowPlayerWindow(MainWindow& main, const PageViewFactory& makeView, Text rainbowBase)
    : QWidget(&main, Qt::Window), m_main(main), m_rainbowBase(std::move(rainbowBase)) {
  setObjectName(QStringLiteral("RainbowPlayerWindow"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(RainbowPlayerWindowTitle());
  resize(1021, 639);
  m_view = makeView(QStringLiteral("彩虹播放"), PageViewKind::HtmlView, this);
  m_view->Show();
}

RainbowPlayerWindow::~RainbowPlayerWindow() = default;

void RainbowPlayerWindow::Layout() {
  const QRect frame = frameGeometry();
  const QSize outer = frame.isValid() ? frame.size() : size();
  // Never past the window's own area: a frame taller than 30 pixels would
  // put the bottom of the page (the player's controls) out of sight.
  m_view->Place(0, 0, std::min(outer.width() - 1, width()), std::min(outer.height() - 30, height()));
}

void RainbowPlayerWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void RainbowPlayerWindow::OnCreated(const PlayRequest& request) {
  Layout();
  Play(request);
  // The player's keys reach the page at once.
  if (QWidget* view = m_view->Widget()) view->setFocus(Qt::OtherFocusReason);
}

void RainbowPlayerWindow::RainbowPlay(const Text& link) {
  m_main.SetAddressText(link);
  // The player page's address comes from the site's bulletin: without one
  // there is nothing to play with, and one that is no web address (a
  // script, a local file) is never opened.
  if (m_rainbowBase.empty()) {
    m_main.desktop().MessageBox(this,
                                QStringLiteral("还没有读到彩虹播放页面的地址（本地站点的公告里没有给出），"
                                               "无法用彩虹模式播放。请稍后再试，或改用“播 放”。"),
                                QString(), Desktop::Icon::Warning, Desktop::Buttons::Ok);
    return;
  }
  OpenCheckedAddress(*m_view, m_rainbowBase + EncodeBase64(link), m_main.desktop(), this);
}

void RainbowPlayerWindow::Play(const PlayRequest& request) {
  MainWindow& w = m_main;
  const Text& link = request.link;
  switch (request.kind) {
    case LinkKind::Web:
    case LinkKind::Ftp:
    case LinkKind::Thunder:
    case LinkKind::Ed2k:
    case LinkKind::Xlpan:
      RainbowPlay(link);
      AppendHistory(w, request.title, link);
      break;
    case LinkKind::Magnet:
      if (link.size() == 60) {
        RainbowPlay(link);
        AppendHistory(w, request.title, link);
      } else {
        // The rainbow page takes the bare magnet link: the prefix and the hash.
        RainbowPlay(Left(link, 60));
      }
      break;
    case LinkKind::Bt:
    case LinkKind::InfoHash: {
      const Text played = LinkToPlay(request);
      RainbowPlay(played);
      AppendHistory(w, request.title, played);
      break;
    }
    case LinkKind::Qvod:
      m_view->SetAddress(EndpointBase(Endpoint::SampleLinkHost) + RainbowQvodSamplePath());
      break;
    case LinkKind::Bdhd:
    case LinkKind::PortalCode:
    case LinkKind::None:
      // Nothing the rainbow page can play: its start page, to pick a video from.
      m_view->SetAddress(EndpointBase(Endpoint::RainbowHost) + "/frank.php");
      break;
  }
}

}  // namespace lz
