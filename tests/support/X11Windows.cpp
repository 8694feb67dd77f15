#include "support/X11Windows.h"

#include <QProcess>
#include <QTest>
#include <utility>
#include <vector>

namespace lz::test {

namespace {

// Visible windows titled `title`, with their sizes.
std::vector<std::pair<QString, QSize>> Windows(const QString& title) {
  std::vector<std::pair<QString, QSize>> out;
  const QString ids = RunTool("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
  for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
    const QString geo = RunTool("xdotool", {"getwindowgeometry", id});
    const int at = geo.indexOf("Geometry: ");
    QSize size;
    if (at >= 0) {
      const QStringList wh = geo.mid(at + 10).section('\n', 0, 0).split('x');
      if (wh.size() == 2) size = QSize(wh[0].toInt(), wh[1].toInt());
    }
    out.push_back({id, size});
  }
  return out;
}

}  // namespace

QString RunTool(const QString& program, const QStringList& args, int timeoutMs) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(timeoutMs);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString FindWindow(const QString& title, QSize size, int timeoutMs) {
  QString found;
  (void)QTest::qWaitFor(
      [&] {
        for (const auto& [id, s] : Windows(title))
          if (!size.isValid() || s == size) found = id;
        return !found.isEmpty();
      },
      timeoutMs);
  return found;
}

void ClickIn(const QString& id, int x, int y) {
  RunTool("xdotool", {"mousemove", "--window", id, QString::number(x), QString::number(y), "click", "1"});
}

}  // namespace lz::test
