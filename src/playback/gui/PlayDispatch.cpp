#include "playback/gui/PlayDispatch.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <memory>
#include <string>

#include "history/HistoryStore.h"
#include "playback/LinkLimits.h"
#include "playback/LinkCodecs.h"
#include "torrent/TorrentFileStore.h"
#include "torrent/TorrentSession.h"
#include "ui/Clipboard.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"

namespace lz {

namespace {

// Reset the two HTML views, show the site in the browser, put the link back
// on the clipboard and start the outside player from the program directory;
// when it does not start, show the cloud-play page for the link.
void StartOutsidePlayer(MainWindow& w, const Text& link, const char* program) {
  w.View(ViewId::网络电视).SetAddress(EndpointBase(Endpoint::PortalHost) + "/");
  w.View(ViewId::QQ网络电视).SetAddress(EndpointBase(Endpoint::RainbowHost) + "/frank.php");
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost));
  w.View(ViewId::互联网浏览器A).Show();
  w.View(ViewId::网络电视).Hide();
  w.View(ViewId::QQ网络电视).Hide();
  w.clipboard().WriteText(link);
  const QString path = w.desktop().ProgramDirectory() + QLatin1Char('/') + QLatin1String(program);
  // Without the player (it is not made for this system) the cloud-play page
  // says plainly that this kind cannot play here, with the link to copy.
  if (!w.desktop().StartProgram(path)) OpenCloudPlay(w, link);
}

void OpenPortalCode(MainWindow& w, const Text& link) {
  const QSize outer = w.OuterSize();
  PageView& portal = w.View(ViewId::网络电视);
  portal.Place(-1, -60, outer.width() + 10, outer.height() - 52);
  w.View(ViewId::互联网浏览器A).Hide();
  portal.Show();
  w.View(ViewId::QQ网络电视).Hide();
  w.View(ViewId::QQ网络电视).SetAddress(EndpointBase(Endpoint::RainbowHost) + "/frank.php");
  portal.SetAddress(EndpointBase(Endpoint::PortalHost) + "/" + link + ".html");
}

}  // namespace

void ConnectPlayDispatch(MainWindow& w) {
  QObject::connect(w.播放(), &QPushButton::clicked, &w, [&w] { On播放Clicked(w); });
  QObject::connect(w.地址(), &QLineEdit::returnPressed, &w, [&w] { On播放Clicked(w); });
}

QString NotALinkText(const QString& text) {
  const QString shown = text.size() > 60 ? text.left(57) + QStringLiteral("……") : text;
  return (shown.isEmpty() ? QStringLiteral("地址栏是空的，没有可以播放的链接。")
                          : QStringLiteral("“%1”不是可以播放的链接。").arg(shown)) +
         QStringLiteral(
             "\n\n请输入或复制以 http://、https://、ftp://、thunder://、ed2k://、magnet:?、bt:// 开头的链接，"
             "或 40 位的种子哈希。剪贴板里的内容没有改动。");
}

void On播放Clicked(MainWindow& w) {
  // A link the user typed or edited is the one to play: "播 放" and the
  // other modes read the clipboard. Typed text that is no link is said to
  // be so, and the link the user had copied stays on the clipboard.
  if (w.AddressEditedByUser()) {
    const ClassifiedLink typed = ClassifyCopiedLink(w.AddressText());
    if (!typed.IsLink()) {
      w.desktop().MessageBox(&w, NotALinkText(ToQString(TrimLinkSpace(w.AddressText()))), QString(),
                             Desktop::Icon::Information, Desktop::Buttons::Ok);
      return;
    }
    w.SetAddressText(typed.link);
    w.clipboard().WriteText(typed.link);
  }
  w.监控()->setText(QStringLiteral("监控开"));
  w.组合框3()->show();
  w.组合框1()->hide();
  // The button keeps no focus: once the dialog closes the keys go to the
  // page (Space pauses the video instead of opening the dialog again).
  w.FocusShownPage();
  w.OpenPlayChoiceDialog();
}

void PlayLink(MainWindow& w) { PlayLink(w, w.CurrentPlayChoices().play); }

void PlayLink(MainWindow& w, const PlayRequest& request) {
  // A text that is no link plays nothing and leaves no row in the history.
  if (!request.IsLink()) return;

  // Preparation, whatever the link.
  w.ClosePlayChoiceDialog();
  w.组合框1()->setEditText(BtPlaylistPlaceholderText());
  w.MakeVisible();
  w.View(ViewId::网络电视1).Navigate(EndpointBase(Endpoint::SiteHost));
  w.View(ViewId::网络电视1).Hide();
  w.SetAddressText(request.link);
  w.监控()->setText(QStringLiteral("监控开"));
  w.组合框3()->hide();
  w.组合框1()->show();

  const Text& link = request.link;
  switch (request.kind) {
    case LinkKind::Web:
    case LinkKind::Ftp:
    case LinkKind::Thunder:
    case LinkKind::Ed2k:
    case LinkKind::Magnet:
    case LinkKind::Xlpan:
    case LinkKind::Bt:
    case LinkKind::InfoHash: {
      // bt://HASH and a bare hash play as their magnet link, recorded under
      // the form given; bt://HASH/N from the BT playlist plays as it stands.
      const Text played = LinkToPlay(request);
      if (played != link) w.SetAddressText(played);
      if (OpenCloudPlay(w, played)) AppendHistory(w, request.title, played);
      break;
    }
    case LinkKind::Qvod:
      StartOutsidePlayer(w, link, "qvod.dll");
      break;
    case LinkKind::Bdhd:
      StartOutsidePlayer(w, link, "bdyy.dll");
      break;
    case LinkKind::PortalCode:
      OpenPortalCode(w, link);
      w.FocusShownPage();
      break;
    case LinkKind::None:
      break;
  }
}

QString LinkTooLongText(int characters) {
  return QStringLiteral(
             "这个链接太长（%1 个字符），播放页面无法打开它，未播放。\n\n"
             "视频链接通常只有几百个字符；请确认复制的是完整、正确的视频链接。")
      .arg(characters);
}

bool OpenCloudPlay(MainWindow& w, const Text& link) {
  const Text base = EndpointBase(Endpoint::CloudPlayHost);
  // The link goes in as it stands: no percent-encoding, no trimming.
  const Text address = base + "/index.php?u=" + link;
  // The site answers a longer request with an empty error: the user would
  // see a blank page and no reason.
  if (RequestLineTooLong(address)) {
    w.ClosePlayChoiceDialog();
    w.desktop().MessageBox(&w, LinkTooLongText(int(ToQString(link).size())), QString(), Desktop::Icon::Warning,
                           Desktop::Buttons::Ok);
    return false;
  }
  w.ViewReset();
  // A torrent read from a file this session goes to the service first, file
  // and all; the page then opens on the same link. Only the latest play
  // opens its page, should an earlier hand-over end after it.
  static std::uint64_t plays = 0;
  const std::uint64_t play = ++plays;
  std::shared_ptr<const std::string> torrent = w.torrents().files.Find(InfoHashOfLink(link));
  if (torrent && w.hooks().sendTorrentFile) {
    QPointer<MainWindow> window(&w);
    w.hooks().sendTorrentFile(base, std::move(torrent), [window, address, play] {
      if (window && play == plays) window->View(ViewId::互联网浏览器A).Navigate(address);
    });
  } else {
    w.View(ViewId::互联网浏览器A).Navigate(address);
  }
  w.ShowBrowser();
  w.ClosePlayChoiceDialog();
  // The player's keys (Space, arrows, F) reach the page at once.
  w.FocusShownPage();
  return true;
}

void AppendHistory(MainWindow& w, const Text& title, const Text& link) {
  // A row no link can fill would only bloat the file and the history list.
  if (title.size() > size_t(kMaxLinkLength) || link.size() > size_t(kMaxLinkLength)) return;
  w.history().Append(title, link);
}

}  // namespace lz
