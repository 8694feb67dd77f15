// Loopback seeder for bench/stream.sh: seeds one file from 127.0.0.1 with
// the engine's own seeder and loopback tracker, writes a magnet link that
// finds the seeder through that tracker only, then seeds until it is told
// to stop (SIGTERM, SIGINT or end of standard input).
//
//   stream_seeder <file> <piece-size> <magnet-out>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "stream/LoopbackTracker.h"
#include "stream/Seeder.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

// The magnet without its x.pe= peer hints, so that clients have to ask the tracker.
std::string WithoutPeerHints(const std::string& magnet) {
  std::string out;
  size_t start = 0;
  while (start <= magnet.size()) {
    size_t end = magnet.find('&', start);
    if (end == std::string::npos) end = magnet.size();
    const std::string part = magnet.substr(start, end - start);
    if (part.rfind("x.pe=", 0) != 0) out += (out.empty() ? "" : "&") + part;
    start = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: stream_seeder <file> <piece-size> <magnet-out>\n");
    return 2;
  }
  const std::string magnetOut = argv[3];
  lz::stream::LoopbackTracker tracker;
  lz::stream::Seeder seeder;
  const lz::stream::SeedResult seeded = seeder.Seed(argv[1], std::atoi(argv[2]), tracker.AnnounceUrl());
  if (!seeded.error.empty()) {
    std::fprintf(stderr, "stream_seeder: %s\n", seeded.error.c_str());
    return 1;
  }
  // Publish the link only once the seeder is on the tracker's list.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tracker.PeerCount(seeded.infoHash) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "stream_seeder: the seeder never announced itself\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    const std::string tmp = magnetOut + ".tmp";
    std::ofstream(tmp) << WithoutPeerHints(seeded.magnet) << "\n";
    std::filesystem::rename(tmp, magnetOut);
  }

  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  std::thread([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    g_stop = true;
  }).detach();
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
