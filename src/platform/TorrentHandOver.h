#pragma once
// Hands a torrent file to the cloud-play service's streaming engine:
// POST <serviceBase>/stream/open with the file as the body. The engine adds
// the torrent with the file's trackers, web seeds and metadata (or adds them
// to the same torrent already waiting for its metadata), so that the page
// opened next on the torrent's link finds its sources.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "web/GbkText.h"

namespace lz {

// Asynchronous; `done` runs on `context`'s thread once the service answered,
// failed or took longer than kTorrentHandOverMs, and not at all when
// `context` is gone. A service that is not http(s) gets nothing.
inline constexpr int kTorrentHandOverMs = 5000;
void HandTorrentToService(QObject* context, const Text& serviceBase, std::shared_ptr<const std::string> torrent,
                          std::function<void()> done);

}  // namespace lz
