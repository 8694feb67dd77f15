/*
 * Posts the torrent bytes to the service's /stream/open with a QNetworkAccessManager parented to
 * `context`, and runs `done` when the reply finishes, then schedules the reply and manager for
 * deletion.
 */
#include "platform/TorrentHandOver.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace lz {

void HandTorrentToService(QObject* context, const Text& serviceBase, std::shared_ptr<const std::string> torrent,
                          std::function<void()> done) {
  const QUrl url(QString::fromLatin1(serviceBase.data(), qsizetype(serviceBase.size())) +
                 QStringLiteral("/stream/open"));
  // A null torrent, an invalid URL or a non-http(s) scheme calls `done` at once, before returning,
  // so the caller's continuation still runs.
  if (!torrent || !url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    done();
    return;
  }
  auto* manager = new QNetworkAccessManager(context);
  // The box's own site is on the loopback host: never through a proxy.
  const QHostAddress host(url.host());
  // A host name parses to a null QHostAddress, so "localhost" is matched by name.
  if (url.host() == QLatin1String("localhost") || (!host.isNull() && host.isLoopback()))
    manager->setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-bittorrent"));
  request.setTransferTimeout(kTorrentHandOverMs);
  // A redirect answer is not followed; it simply finishes the request.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply =
      manager->post(request, QByteArray(torrent->data(), qsizetype(torrent->size())));
  QObject::connect(reply, &QNetworkReply::finished, context, [manager, reply, done = std::move(done)] {
    // deleteLater, since the reply is still emitting finished.
    reply->deleteLater();
    manager->deleteLater();
    done();
  });
}

}  // namespace lz
