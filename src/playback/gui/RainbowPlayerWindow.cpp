#include "playback/gui/RainbowPlayerWindow.h"

#include "app/GlobalState.h"
#include "playback/LinkCodecs.h"
#include "playback/gui/PlayDispatch.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"

namespace lz {

QString RainbowPlayerWindowTitle() { return QStringLiteral("澜舟影视盒-v4.2QQ云点播 彩虹云点播核心   "); }

Text RainbowQvodSamplePath() {
  return FromQString(QStringLiteral(
      "/v6/qvod.html?qvod://4570066|9057EEFFCBE852CF33CBBE3FD45572E50C751A49|《变形金刚2》游戏预告片.rmvb|"));
}

RainbowPlayerWindow::RainbowPlayerWindow(MainWindow& main, const PageViewFactory& makeView)
    : QWidget(&main, Qt::Window), m_main(main) {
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
  m_view->Place(0, 0, outer.width() - 1, outer.height() - 30);
}

void RainbowPlayerWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void RainbowPlayerWindow::OnCreated() {
  Layout();
  PlayAddress();
}

void RainbowPlayerWindow::RainbowPlay() {
  m_view->SetAddress(m_main.state().RainbowBaseAddress + EncodeBase64(m_main.AddressText()));
}

void RainbowPlayerWindow::PlayAddress() {
  MainWindow& w = m_main;
  GlobalState& s = w.state();
  const Text link = w.AddressText();
  const int length = int(link.size());
  auto position = [&link](const char* prefix) { return std::to_string(Find(link, prefix)); };
  s.RainbowPosHttp = position("http://");
  s.RainbowPosFtp = position("ftp://");
  s.RainbowPosThunder = position("thunder");
  s.RainbowPosEd2k = position("ed2k:");
  s.RainbowPosMagnet = position("magnet:?xt");
  s.PosBt = position("bt://");
  s.RainbowPosXlpan = position("xlpan:");
  s.RainbowLinkLength = length;
  s.PosQvod = position("qvod://");
  auto at1 = [](const Text& pos) { return pos == "1"; };

  if (at1(s.RainbowPosHttp) || at1(s.RainbowPosFtp) || at1(s.RainbowPosThunder)) {
    RainbowPlay();
    TitleFromPath(w);
    AppendHistory(w);
  } else if (at1(s.RainbowPosEd2k)) {
    RainbowPlay();
    s.PlayTitle = DecodeEd2kTitle(link);
    AppendHistory(w);
  } else if (at1(s.RainbowPosMagnet)) {
    if (length == 60) {
      RainbowPlay();
      s.PlayTitle = link;
      AppendHistory(w);
    } else {
      w.SetAddressText(Left(link, 60));
      RainbowPlay();
    }
  } else if (at1(s.PosBt)) {
    if (length == 45) {
      const Text magnet = "magnet:?xt=urn:btih:" + Mid(link, 6);
      s.PlayTitle = link;
      w.SetAddressText(magnet);
      RainbowPlay();
      AppendHistory(w);
    } else if (length > 45) {
      s.PlayTitle = link;
      RainbowPlay();
      AppendHistory(w);
    }
  } else if (at1(s.PosQvod)) {
    m_view->SetAddress(EndpointBase(Endpoint::SampleLinkHost) + RainbowQvodSamplePath());
  } else if (at1(s.RainbowPosXlpan)) {
    RainbowPlay();
    s.PlayTitle = link;
    AppendHistory(w);
  } else {
    // A bare info hash, "/"-prefixed ones first made into a bt:// link.
    if (Find(link, "/") == 1) {
      s.PlayTitle = link;
      w.SetAddressText("bt://" + link);
      RainbowPlay();
      AppendHistory(w);
    }
    const Text hash = Left(w.AddressText(), 40);
    s.PlayTitle = hash;
    w.SetAddressText("magnet:?xt=urn:btih:" + hash);
    RainbowPlay();
    AppendHistory(w);
  }
}

}  // namespace lz
