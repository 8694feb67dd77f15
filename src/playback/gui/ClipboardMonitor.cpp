#include "playback/gui/ClipboardMonitor.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <string>

#include "app/GlobalState.h"
#include "ui/Clipboard.h"
#include "ui/MainWindow.h"

namespace lz {

void ConnectClipboardMonitor(MainWindow& w) {
  QObject::connect(w.监控(), &QPushButton::clicked, &w, [&w] { On监控Clicked(w); });
  QObject::connect(w.时钟2(), &QTimer::timeout, &w, [&w] { On时钟2Tick(w); });
}

void On监控Clicked(MainWindow& w) {
  const QString caption = w.监控()->text();
  if (caption == QStringLiteral("监控开"))
    w.监控()->setText(QStringLiteral("监控关"));
  else if (caption == QStringLiteral("监控关"))
    w.监控()->setText(QStringLiteral("监控开"));
}

void On时钟2Tick(MainWindow& w) {
  GlobalState& g = w.state();
  g.ClipPrevious = FromQString(w.复制2()->text());
  {
    // Every write of 复制2 runs the change handler once, called below, also
    // when the text stays the same.
    const QSignalBlocker block(w.复制2());
    w.复制2()->setText(ToQString(w.clipboard().ReadText()));
  }
  On复制2Changed(w);
}

void On复制2Changed(MainWindow& w) {
  GlobalState& g = w.state();
  g.ClipNew = FromQString(w.复制2()->text());
  if (g.ClipNew == g.ClipPrevious) return;
  w.复制1()->setText(w.复制1()->text() + w.复制2()->text());

  // The positions live in the shared state: a run nested inside an open
  // dialog overwrites them, and the outer run then reads what the nested
  // one found. Nothing runs between these searches, so one read serves all.
  static const Text kIpProxy = FromQString(QStringLiteral("ip代理"));
  const Text clip = w.clipboard().ReadText();
  auto pos = [&clip](std::string_view prefix) { return std::to_string(Find(clip, prefix)); };
  g.ClipPosHttp = pos("http://");
  g.ClipPosFtp = pos("ftp://");
  g.ClipPosThunder = pos("thunder");
  g.ClipPosEd2k = pos("ed2k:");
  g.ClipPosMagnet = pos("magnet:?xt");
  g.PosBt = pos("bt://");
  g.ClipPosXlpan = pos("xlpan:");
  g.ClipPosIpProxy = pos(kIpProxy);
  g.PosQvod = pos("qvod://");
  g.PosBdhd = pos("bdhd:/");

  if (w.监控()->text() != QStringLiteral("监控开")) return;

  for (const Text* p : {&g.ClipPosHttp, &g.ClipPosFtp, &g.ClipPosThunder, &g.ClipPosEd2k, &g.ClipPosMagnet, &g.PosBt,
                        &g.ClipPosXlpan, &g.ClipPosIpProxy, &g.PosQvod, &g.PosBdhd}) {
    if (*p != "1") continue;
    // The dialog's other modes read 地址: it holds the copied link.
    if (w.AddressText() != clip) w.SetAddressText(clip);
    w.OpenPlayChoiceDialog();
  }
}

}  // namespace lz
