#include "playback/gui/ClipboardMonitor.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "text/LinkClassifier.h"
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
  const QString previous = w.复制2()->text();
  {
    // Every write of 复制2 runs the change handler once, called below, also
    // when the text stays the same.
    const QSignalBlocker block(w.复制2());
    w.复制2()->setText(ToQString(w.clipboard().ReadText()));
  }
  On复制2Changed(w, previous);
}

void On复制2Changed(MainWindow& w, const QString& previous) {
  if (w.复制2()->text() == previous) return;
  w.复制1()->setText(w.复制1()->text() + w.复制2()->text());
  if (w.监控()->text() != QStringLiteral("监控开")) return;

  // Only a text that names its kind by its scheme offers itself; a code or
  // a bare hash copied among other words does not.
  // As people copy links: with a line break or blanks around them, or the
  // scheme in capitals.
  const ClassifiedLink copied = ClassifyCopiedLink(w.clipboard().ReadText());
  switch (copied.kind) {
    case LinkKind::None:
    case LinkKind::PortalCode:
    case LinkKind::InfoHash:
      return;
    default:
      break;
  }
  // The dialog offers the copied link; 地址 shows it too.
  if (w.AddressText() != copied.link) w.SetAddressText(copied.link);
  w.OpenPlayChoiceDialog();
}

}  // namespace lz
