#include "support/PageProbes.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

QVariant PageEval(QWebEngineView& view, const QString& script) {
  // Shared with the callback: a page that answers late must not write into
  // this frame after it has returned.
  struct Answer {
    QVariant value;
    bool done = false;
  };
  auto answer = std::make_shared<Answer>();
  view.page()->runJavaScript(script, [answer](const QVariant& v) {
    answer->value = v;
    answer->done = true;
  });
  // A page that never answers is a failure of the test, not an empty value
  // that a comparison might take for a real one.
  if (!QTest::qWaitFor([&] { return answer->done; }, 10000))
    ADD_FAILURE() << "the page did not answer within 10 s: " << script.toStdString();
  return answer->value;
}
