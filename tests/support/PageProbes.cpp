#include "support/PageProbes.h"

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

QVariant PageEval(QWebEngineView& view, const QString& script) {
  QVariant out;
  bool done = false;
  view.page()->runJavaScript(script, [&](const QVariant& v) {
    out = v;
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) QTest::qWait(50);
  return out;
}
