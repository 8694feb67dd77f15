// Time from a play's start to its first segment, with the media work in the
// site's process and in a worker (lanzhoubox-media, with and without a spare
// started ahead):
//   media_worker_tool <file> <path of lanzhoubox-media> [rounds]
// Prints the median milliseconds of probe + first segment for each way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"
#include "mediaworker/RemoteMedia.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace mw = lz::mediaworker;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::shared_ptr<lz::media::ByteSource> Open(const char* path) {
  return std::shared_ptr<lz::media::ByteSource>(lz::media::OpenFileSource(path));
}

double InProcess(const char* path) {
  const auto start = Clock::now();
  auto source = Open(path);
  lz::media::ProbeResult p = lz::media::Probe(*source, nullptr, true);
  lz::media::HlsPipeline pipeline(source, p.info, lz::media::MakePlan(p.info), {}, std::move(p.input));
  pipeline.StartEarly();
  if (!pipeline.Segment(0).ok()) std::exit(1);
  return Ms(start);
}

double InWorker(const char* path) {
  const auto start = Clock::now();
  auto source = Open(path);
  mw::RemoteProbeResult p = mw::RemoteProbe(source, nullptr, true);
  mw::RemoteHlsPipeline pipeline(source, p.info, lz::media::MakePlan(p.info), {}, std::move(p.worker));
  pipeline.StartEarly();
  if (!pipeline.Segment(0).ok()) std::exit(1);
  return Ms(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: media_worker_tool <file> <lanzhoubox-media> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  std::vector<double> local, spare, cold;
  mw::WorkerSettings settings;
  settings.program = argv[2];
  for (int i = 0; i < rounds; ++i) local.push_back(InProcess(argv[1]));
  mw::ConfigureWorkers(settings);
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the next spare has loaded, as between two plays
    spare.push_back(InWorker(argv[1]));
  }
  settings.keepSpare = false;
  mw::ConfigureWorkers(settings);
  for (int i = 0; i < rounds; ++i) cold.push_back(InWorker(argv[1]));
  mw::ShutdownWorkers();
  std::printf("first segment: in process %.0f ms, worker with a spare %.0f ms, worker started on demand %.0f ms\n",
              Median(local), Median(spare), Median(cold));
}
