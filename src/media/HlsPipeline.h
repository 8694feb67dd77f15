#pragma once

// HLS (fMP4) output of one media file, made on demand on the library's own
// worker threads: a VOD playlist, the init segment and numbered segments.
// Copy plans cut at the container's keyframes, transcodes on a grid with a
// keyframe forced at every boundary; the first segments are short. Segment times follow the source's time
// (plus a fixed 10 s lead, so that no timestamp is negative), so sound and picture
// line up whichever segment a player loads first.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "media/ByteSource.h"
#include "media/MediaInfo.h"

namespace lz::media {

struct HlsOptions {
  double segmentSeconds = 4;       // transcode grid; the shortest segment of a copy plan
  // The first segments are shorter, doubling from this up to segmentSeconds
  // (1, 2, 4, 4, ...): the player starts on a small first segment, made and
  // sent sooner, while the longer ones after it are made ahead.
  double firstSegmentSeconds = 1;
  double aheadSeconds = 24;        // work ahead of the last request; a request further on restarts the work there
  std::size_t cacheBytes = 64u << 20;  // finished segments kept per pipeline
  bool fasterEncode = true;        // x264 preset ultrafast (true) or veryfast
  std::string segmentPrefix;       // put before "N.m4s" in the playlist (e.g. a path); init.mp4 likewise
};

struct HlsResult {
  std::shared_ptr<const std::string> data;  // null on failure
  std::string error;                        // Chinese, for the user
  bool ok() const { return data != nullptr; }
};

class HlsPipeline {
 public:
  // `info` and `plan` come from Probe/MakePlan on the same file. Nothing is read
  // on the caller's thread: opening and indexing start on a worker at once.
  // `opened`: the probe's demuxer on this same source (Probe with keepOpen),
  // which spares opening and analysing the file again.
  HlsPipeline(std::shared_ptr<ByteSource> source, const MediaInfo& info, const Plan& plan, HlsOptions options = {},
              OpenedInput opened = {});
  ~HlsPipeline();  // cancels and waits until no worker touches the source any more
  HlsPipeline(const HlsPipeline&) = delete;
  HlsPipeline& operator=(const HlsPipeline&) = delete;

  using Wait = std::chrono::milliseconds;
  static constexpr Wait kForever = Wait::max();

  // All three are thread-safe and block the caller (at most `wait`) until done.
  HlsResult Playlist(Wait wait = kForever);  // needs the keyframe index (a full read of files without one)
  HlsResult Init(Wait wait = kForever);
  HlsResult Segment(int n, Wait wait = kForever);

  // Starts indexing and making the first segment (and so the init segment) at
  // once, for a player that is about to ask: nothing beyond it is made until a
  // segment is asked for.
  void StartEarly();

  // Segment start times in playlist time (the first is 0); empty until indexed.
  std::vector<double> SegmentStarts();
  void Cancel();  // every waiting and later call fails; the worker lets go within a second

  class Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace lz::media
