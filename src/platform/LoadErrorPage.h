#pragma once
// The page a view shows instead of the browser engine's own (English) error
// page when an address cannot be loaded at all: no answer, no such host, a
// broken connection. Pages that the server answered with an error status
// show what the server sent.
#include <QString>
#include <QUrl>

namespace lz {

// The Chinese page for `url`, which failed with the engine's `errorText`
// (e.g. "net::ERR_CONNECTION_REFUSED").
QString LoadErrorPageHtml(const QUrl& url, const QString& errorText);

// The Chinese page for `url` when the server answered with the error
// status `status` and sent nothing to show: a blank page would leave the
// user without a word.
QString EmptyErrorAnswerPageHtml(const QUrl& url, int status);

// The Chinese page a view shows instead of opening an address that is no
// plain http or https address (a script, data, a local file).
QString RefusedAddressPageHtml(const QString& address);

}  // namespace lz
