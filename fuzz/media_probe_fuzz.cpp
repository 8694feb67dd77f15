// Arbitrary bytes as a media file from a stranger: the probe, the plan and
// the HLS pipeline (playlist, init segment, first segment) must refuse or
// answer within bounds, and never crash, hang or grow without limit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lz::media;
  if (size == 0) return 0;
  // The first byte picks the name the file comes with (the demuxer's guess
  // takes the extension into account).
  static const char* const kNames[] = {"input.mkv", "input.mp4", "input.ts", "input.avi", "input.flv", "input"};
  std::shared_ptr<ByteSource> source =
      MemoryByteSource(std::string(reinterpret_cast<const char*>(data + 1), size - 1), kNames[data[0] % 6]);
  const ProbeResult probe = Probe(*source);
  if (!probe.ok) return 0;
  const Plan plan = MakePlan(probe.info);
  if (plan.kind == PlanKind::Unplayable) return 0;
  HlsOptions opt;
  opt.cacheBytes = 4u << 20;
  HlsPipeline pipeline(source, probe.info, plan, opt);
  const auto wait = std::chrono::milliseconds(3000);
  if (!pipeline.Playlist(wait).ok()) return 0;
  // Encoding pictures is the encoder's own matter and slow: a video
  // transcode stops at its playlist.
  if (plan.kind == PlanKind::VideoTranscode) return 0;
  pipeline.Init(wait);
  pipeline.Segment(0, wait);
  return 0;
}
