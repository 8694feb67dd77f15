// Prints what a media file holds and how the box would play it; with an output
// folder, writes the whole HLS output there (playlist, init, every segment):
//   media_probe <file> [<out dir>] [--720] [--veryfast]
// Run it under /usr/bin/time -v to measure a plan's CPU per media second.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"

using namespace lz::media;

namespace {

// Maps each stream kind to the label printed in the stream list; any kind without its own case
// prints as "other".
const char* KindName(StreamKind k) {
  switch (k) {
    case StreamKind::Video: return "video";
    case StreamKind::Audio: return "audio";
    case StreamKind::Subtitle: return "subtitle";
    default: return "other";
  }
}

// Opening an ofstream truncates any existing file at that path. The result is false if the open or
// the write failed.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  const char* outDir = nullptr;
  PlanOptions planOptions;
  HlsOptions hlsOptions;
  // Flags may appear anywhere. The first other argument is the media file, and each later one
  // replaces the output folder, so the last one wins.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--720")) planOptions.maxHeight = 720;
    else if (!std::strcmp(argv[i], "--veryfast")) hlsOptions.fasterEncode = false;
    else if (!file) file = argv[i];
    else outDir = argv[i];
  }
  if (!file) {
    std::fprintf(stderr, "usage: media_probe <file> [<out dir>] [--720] [--veryfast]\n");
    // Exit code 2 means usage; 1 means open, probe or HLS errors; 3 means an unplayable plan.
    return 2;
  }
  std::string error;
  std::shared_ptr<ByteSource> source = OpenFileSource(file, &error);
  if (!source) {
    std::fprintf(stderr, "%s: %s\n", file, error.c_str());
    return 1;
  }
  // Probing reads through the same source that the pipeline reuses later.
  const ProbeResult probe = Probe(*source);
  if (!probe.ok) {
    std::fprintf(stderr, "%s: %s\n", file, probe.error.c_str());
    return 1;
  }
  const MediaInfo& info = probe.info;
  std::printf("container %s (%s), %.3f s from %.3f s\n", info.container.c_str(), info.formatName.c_str(), info.duration,
              info.startTime);
  for (const auto& s : info.streams) {
    std::printf("  #%d %s %s", s.index, KindName(s.kind), s.codec.c_str());
    if (!s.profile.empty()) std::printf(" (%s)", s.profile.c_str());
    if (s.kind == StreamKind::Video) std::printf(" %dx%d %.3f fps %s", s.width, s.height, s.fps, s.pixelFormat.c_str());
    if (s.kind == StreamKind::Audio) std::printf(" %d ch %d Hz", s.channels, s.sampleRate);
    if (!s.language.empty()) std::printf(" [%s]", s.language.c_str());
    if (!s.title.empty()) std::printf(" \"%s\"", s.title.c_str());
    if (s.isDefault) std::printf(" default");
    if (s.textSubtitle) std::printf(" text");
    std::printf("\n");
  }
  const Plan plan = MakePlan(info, planOptions);
  // The " / " separator is printed only when the plan gives a reason.
  std::printf("plan %s: %s%s%s\n", PlanKindName(plan.kind), plan.status.c_str(), plan.reason.empty() ? "" : " / ",
              plan.reason.c_str());
  // Without an output folder, the tool only reports: it exits 3 for an unplayable plan and 0
  // otherwise. An unplayable plan with a folder also exits 3, before anything is written.
  if (!outDir || plan.kind == PlanKind::Unplayable) return plan.kind == PlanKind::Unplayable ? 3 : 0;

  // The timer starts after probing, so it covers folder creation, playlist, segments and init
  // only.
  const auto start = std::chrono::steady_clock::now();
  std::filesystem::create_directories(outDir);
  HlsPipeline pipeline(source, info, plan, hlsOptions);
  const HlsResult playlist = pipeline.Playlist();
  if (!playlist.ok()) {
    std::fprintf(stderr, "playlist: %s\n", playlist.error.c_str());
    return 1;
  }
  WriteFile(std::filesystem::path(outDir) / "index.m3u8", *playlist.data);
  // The number of segment starts decides how many segments are fetched; each is written as its
  // index followed by ".m4s".
  const size_t count = pipeline.SegmentStarts().size();
  std::uint64_t total = 0;
  for (size_t n = 0; n < count; ++n) {
    const HlsResult seg = pipeline.Segment(static_cast<int>(n));
    if (!seg.ok()) {
      std::fprintf(stderr, "segment %zu: %s\n", n, seg.error.c_str());
      return 1;
    }
    // Only segment bytes are counted; the playlist and init sizes are left out of the MiB figure.
    total += seg.data->size();
    WriteFile(std::filesystem::path(outDir) / (std::to_string(n) + ".m4s"), *seg.data);
  }
  const HlsResult init = pipeline.Init();
  if (!init.ok()) {
    std::fprintf(stderr, "init: %s\n", init.error.c_str());
    return 1;
  }
  WriteFile(std::filesystem::path(outDir) / "init.mp4", *init.data);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The speed factor is media seconds divided by wall seconds. For example, 60 s of media written
  // in 15 s prints 4.00x. A duration of zero or less prints 0.
  std::printf("wrote %zu segments, %.1f MiB in %.2f s (%.2fx real time)\n", count, total / 1048576.0, secs,
              info.duration > 0 ? info.duration / secs : 0);
  return 0;
}
