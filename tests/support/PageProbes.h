#pragma once
// Small helpers of the end-to-end tests: a free port on 127.0.0.1 for a
// server process the test starts, and a script run in a page's own world
// with its result waited for.
#include <QString>
#include <QVariant>

class QWebEngineView;

#include "support/FreePort.h"

using lz::test::FreeLoopbackPort;

// Runs `script` in the page of `view` and returns its result. A page that
// does not answer within 10 s fails the running test (and gives an invalid
// value).
QVariant PageEval(QWebEngineView& view, const QString& script);
