#include "support/PageProbes.h"

#include <gtest/gtest.h>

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
  // A page that never answers is a failure of the test, not an empty value
  // that a comparison might take for a real one.
  if (!QTest::qWaitFor([&] { return done; }, 10000))
    ADD_FAILURE() << "the page did not answer within 10 s: " << script.toStdString();
  return out;
}
