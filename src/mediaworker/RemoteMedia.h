#pragma once

// The site's side of its media workers: the media library's calls (probe, HLS
// pipeline, subtitle conversion) made in a lanzhoubox-media process instead
// of in the site. The worker reads the file only by asking; this side answers
// from the real ByteSource on a thread of its own. A worker that crashes, is
// killed by its sandbox, runs out of memory or passes its CPU budget ends
// only the call (or play) it was doing: the call fails with a Chinese
// message and the site goes on.
//
// One worker per file: a probe with keepOpen keeps its worker, and a pipeline
// made with it goes on in that same process on the demuxer the probe opened.
// One spare worker is kept started, so that a play never waits for one to
// load. Dropping the last handle of a worker (the probe result, the pipeline)
// ends its process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/ByteSource.h"
#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"
#include "media/Subtitles.h"

namespace lz::mediaworker {

struct WorkerSettings {
  std::string program;           // empty: lanzhoubox-media beside this program's executable
  std::uint64_t memoryMiB = 2048;  // the worker's address-space limit
  double probeCpuSeconds = 30;     // CPU time a probe may take before its worker is ended
  double subtitleCpuSeconds = 30;  // likewise a subtitle conversion
  bool keepSpare = true;           // keep one worker started ahead
};

// Before the first call (else the defaults): starts the spare worker.
void ConfigureWorkers(const WorkerSettings& settings);
// Ends the spare and every worker still running (the site's exit).
void ShutdownWorkers();
// Worker processes alive now, the spare included (for tests and the log).
std::size_t LiveWorkerCount();

class Worker;  // one lanzhoubox-media process
using WorkerHandle = std::shared_ptr<Worker>;

// The process id of a worker (tests end one from outside).
int WorkerPid(const WorkerHandle& worker);

struct RemoteProbeResult {
  bool ok = false;
  media::MediaInfo info;
  std::string error;     // Chinese, for the user
  bool crashed = false;  // the worker ended (the file broke it): no read error to blame
  bool retry = false;    // no worker could be started now (too many at work): nothing known about the file
  WorkerHandle worker;   // with keepOpen, when ok: its demuxer stays open for a pipeline
};

// As media::Probe, in a worker. `source` is read from until the result (and
// with keepOpen, its worker) is let go of.
RemoteProbeResult RemoteProbe(std::shared_ptr<media::ByteSource> source, const std::atomic<bool>* cancel = nullptr,
                              bool keepOpen = false);

// media::HlsPipeline's calls, made in a worker. Destroying it ends the worker
// (and waits until nothing reads `source` for it any more).
class RemoteHlsPipeline {
 public:
  // `opened`: the probe's worker on this same file (RemoteProbe with keepOpen); else a new one.
  RemoteHlsPipeline(std::shared_ptr<media::ByteSource> source, const media::MediaInfo& info, const media::Plan& plan,
                    media::HlsOptions options = {}, WorkerHandle opened = {});
  ~RemoteHlsPipeline();
  RemoteHlsPipeline(const RemoteHlsPipeline&) = delete;
  RemoteHlsPipeline& operator=(const RemoteHlsPipeline&) = delete;

  using Wait = media::HlsPipeline::Wait;
  static constexpr Wait kForever = Wait::max();

  media::HlsResult Playlist(Wait wait = kForever);
  media::HlsResult Init(Wait wait = kForever);
  media::HlsResult Segment(int n, Wait wait = kForever);
  void StartEarly();
  std::vector<double> SegmentStarts();  // empty until indexed, or when the worker is gone
  void Cancel();

  WorkerHandle worker() const { return m_worker; }

 private:
  media::HlsResult Call(int what, int n, Wait wait);
  std::shared_ptr<media::ByteSource> m_source;
  WorkerHandle m_worker;
  std::string m_startError;
  std::atomic<bool> m_cancelled{false};
};

// As media::ParseSubtitleFile, in a short-lived worker.
media::SubtitleParse RemoteParseSubtitleFile(std::string_view bytes, const std::string& name, double fps = 23.976);

// As media::CuesOfEmbeddedTrack, in a short-lived worker reading `source`.
media::EmbeddedCues RemoteCuesOfEmbeddedTrack(media::ByteSource& source, int stream, double from, double to, bool hls,
                                              const std::atomic<bool>& cancel);

}  // namespace lz::mediaworker
