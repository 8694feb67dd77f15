#include "ui/ProgramIcon.h"

#include <QImageReader>
#include <QPixmap>

// Resources of a static library are registered explicitly.
static void InitIconResource() { Q_INIT_RESOURCE(lanzhoubox); }

namespace lz {

QString ProgramIconResource() {
  InitIconResource();
  return QStringLiteral(":/lanzhoubox/icon.svg");
}

QIcon ProgramIcon() {
  // Rendered once: the window, the tray and every dialog share it.
  static const QIcon icon = [] {
    const QString source = ProgramIconResource();
    QIcon rendered;
    for (int size : {16, 24, 32, 48, 64, 128}) {
      QImageReader reader(source);
      reader.setScaledSize(QSize(size, size));
      const QImage image = reader.read();
      if (!image.isNull()) rendered.addPixmap(QPixmap::fromImage(image));
    }
    return rendered;
  }();
  return icon;
}

}  // namespace lz
