#pragma once
// Small helpers of the end-to-end tests: a free port on 127.0.0.1 for a
// server process the test starts, and a script run in a page's own world
// with its result waited for.
#include <QString>
#include <QVariant>

class QWebEngineView;

// A port that was free on 127.0.0.1 a moment ago.
int FreeLoopbackPort();

// Runs `script` in the page of `view` and returns its result (invalid when
// it did not answer within 10 s).
QVariant PageEval(QWebEngineView& view, const QString& script);
