#pragma once
// The media routes of the site: how the cloud-play page finds out whether the
// browser engine can play a file as it is, and the HLS output of one it
// cannot.
//
//   GET /play/probe?u=<http, https or ftp address>
//   GET /play/probe?t=<info hash>&f=<file index>
//     -> JSON: the plan ("direct", "remux", "audio", "video", "unplayable"),
//        its status line, the streams, and for HLS plans the playlist address.
//        A read that failed for want of data answers 502/503 with "retry".
//   GET /hls/<id>/index.m3u8, /hls/<id>/init.mp4, /hls/<id>/<n>.m4s
//
// The probe and the HLS output run in a media worker process per file
// (src/mediaworker/RemoteMedia.h), the probe's request waiting on the thread
// that answers it (the site's stream pool): a file that breaks a decoder ends
// its worker and its play, never the site. One entry per file (the same
// address or torrent file gets the same id); its pipeline is made as soon as
// the probe has found an HLS plan (or on the first HLS request) and dropped when no request came for `pipelineIdle`, so that a
// transcode stops soon after its page went away. A later request makes it
// again and picks up where it is asked to.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MediaSources.h"

#include "Http.h"

namespace lzsite {

struct MediaRoutesOptions {
  std::string base;  // the site's own address: its port is never read as an upstream
  std::chrono::milliseconds pipelineIdle{20000};
  std::chrono::milliseconds entryIdle{10 * 60 * 1000};  // probe results kept this long after their last use
  std::chrono::milliseconds probeTimeout{90000};
  std::chrono::milliseconds playlistWait{90000};  // a file without an index is read whole first
  std::chrono::milliseconds segmentWait{60000};
  std::size_t maxEntries = 64;
  std::uint64_t workerMemoryMiB = 2048;  // address space of each media worker process
};

// Opens a torrent's file for reading; null with *error and *httpStatus when it cannot.
using TorrentOpener =
    std::function<std::shared_ptr<SiteSource>(const std::string& hash, int file, std::string* error, int* httpStatus)>;

class MediaRoutes {
 public:
  explicit MediaRoutes(MediaRoutesOptions options);
  ~MediaRoutes();  // stops every pipeline
  MediaRoutes(const MediaRoutes&) = delete;
  MediaRoutes& operator=(const MediaRoutes&) = delete;

  // Torrent probes answer 503 until this is set (the engine starts beside the pages).
  void SetTorrentOpener(TorrentOpener opener);
  void Register(http::Server& server);

  // Pipelines running now (for tests and the log).
  std::size_t PipelineCount() const;

  class Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace lzsite
