#include "playback/gui/DesktopOpen.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>

#include "playback/gui/PlayDispatch.h"
#include "text/LinkClassifier.h"
#include "torrent/gui/TorrentHandlers.h"
#include "ui/Clipboard.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"

namespace lz {

QString MissingTorrentText(const QString& path) { return QStringLiteral("找不到种子文件：%1").arg(path); }

void OpenFromDesktop(MainWindow& w, TorrentReader& reader, const QString& argument) {
  w.MakeVisible();
  w.raise();
  w.activateWindow();
  if (argument.isEmpty()) return;

  const QFileInfo file(argument);
  if (file.isFile()) {
    OpenTorrentFile(w, reader, file.absoluteFilePath());
    return;
  }
  if (argument.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive) && !argument.contains(QLatin1String("://"))) {
    w.desktop().MessageBox(&w, MissingTorrentText(argument), InvalidTorrentTitle(), Desktop::Icon::Error,
                           Desktop::Buttons::Ok);
    return;
  }
  // As if copied: 地址 and the clipboard hold the link, the dialog offers it.
  const ClassifiedLink given = ClassifyCopiedLink(FromQStringKeepingLinks(argument));
  if (!given.IsLink()) {
    // Said plainly; the clipboard keeps what the user had copied.
    w.desktop().MessageBox(&w, NotALinkText(ToQString(TrimLinkSpace(FromQString(argument)))), QString(),
                           Desktop::Icon::Information, Desktop::Buttons::Ok);
    return;
  }
  const Text& link = given.link;
  w.SetAddressText(link);
  w.clipboard().WriteText(link);
  // The clipboard monitor takes this text as seen: the dialog below offers
  // the link, and a monitor that starts only later (at start-up, after the
  // window's first frame) must not offer the same link a second time.
  {
    const QSignalBlocker block(w.复制2());
    w.复制2()->setText(ToQString(link));
  }
  On播放Clicked(w);
}

}  // namespace lz
