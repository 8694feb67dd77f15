// lanzhoubox-site: the box's own web site on 127.0.0.1.
//
//   lanzhoubox-site [--port 8620] [--log FILE|-] [--version 4.2]
//                   [--media DIR] [--base http://127.0.0.1:PORT]
//                   [--cache DIR] [--disk-cap-mb 4096] [--local-only]
//                   [--update-build 43 --update-file FILE --update-signature BASE64]
//
// --update-signature is the record's signature over the build, the file's
// name and its SHA-256, as `scripts/sign-update sign KEY BUILD FILE` prints it.
//
// --log appends one line per request, "METHOD raw-target", flushed at once,
// so tests can see exactly what the box asked for.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "SiteRoutes.h"
#include "SiteServer.h"
#ifdef LZ_SITE_ENGINE
#include "stream/CaCertificates.h"
#include "stream/Seeder.h"
#include "stream/StreamEngine.h"
#include "stream/StreamRoutes.h"
#endif

using namespace lzsite;

namespace {

const char* kUsage =
    "usage: lanzhoubox-site [--port N] [--log FILE|-] [--version V] [--media DIR] [--base URL]\n"
    "                       [--cache DIR] [--disk-cap-mb N] [--local-only]\n"
    "                       [--update-build N --update-file FILE --update-signature BASE64]\n"
    "  --port N         port on 127.0.0.1 (8620)\n"
    "  --log FILE|-     one line per request, \"METHOD target\"\n"
    "  --media DIR      demo folder served as /media/ (default: the installed one, else the source tree's)\n"
    "  --cache DIR      torrent data while streaming (default: ~/.cache/lanzhoubox/stream)\n"
    "  --disk-cap-mb N  most disk space torrent data may take (4096)\n"
    "  --local-only     BitTorrent on 127.0.0.1 only: no DHT, LSD, UPnP or NAT-PMP (for tests)\n";

// The demo folder: the one given, else the installed one beside the
// program, else the source tree's.
std::string MediaFolder(const std::string& given) {
  if (!given.empty()) return given;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto installed = exe.parent_path() / ".." / "share" / "lanzhoubox" / "media";
    if (std::filesystem::is_directory(installed, ec)) return std::filesystem::canonical(installed, ec).string();
  }
  return LZ_SITE_MEDIA_DIR;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef LZ_SITE_ENGINE
  // Before any thread: the engine's sessions read the CA certificates from
  // their hashed folder when a check needs one, not all at start.
  lz::stream::UseHashedCaFolder();
#endif
  int port = 8620;
  std::string logPath;
  std::string mediaDir;
  std::string cacheDir;
  long long diskCapMb = 4096;
  bool localOnly = false;
  SiteConfig config;
  config.version = "4.2";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--port")
      port = std::atoi(next().c_str());
    else if (a == "--log")
      logPath = next();
    else if (a == "--version")
      config.version = next();
    else if (a == "--media")
      mediaDir = next();
    else if (a == "--base")
      config.base = next();
    else if (a == "--cache")
      cacheDir = next();
    else if (a == "--disk-cap-mb")
      diskCapMb = std::atoll(next().c_str());
    else if (a == "--local-only")
      localOnly = true;
    else if (a == "--update-build")
      config.updateBuild = next();
    else if (a == "--update-file")
      config.updateFile = next();
    else if (a == "--update-signature")
      config.updateSignature = next();
    else {
      std::fputs(kUsage, a == "--help" || a == "-h" ? stdout : stderr);
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "lanzhoubox-site: bad port\n");
    return 2;
  }
  if (diskCapMb <= 0) {
    std::fprintf(stderr, "lanzhoubox-site: bad --disk-cap-mb\n");
    return 2;
  }
  if (config.base.empty()) config.base = "http://127.0.0.1:" + std::to_string(port);
  config.rainbowBase = config.base + "/frank.php?vod=";
  mediaDir = MediaFolder(mediaDir);
  if (std::filesystem::is_regular_file(mediaDir + "/demo.webm")) config.demoFile = "demo.webm";

  std::ofstream logFile;
  if (!logPath.empty() && logPath != "-") logFile.open(logPath, std::ios::app);
  std::ostream* log = logPath.empty() ? nullptr : logPath == "-" ? &std::cout : &logFile;

  // SIGTERM and SIGINT end the site in order (the engine removes its
  // torrent data on the way out); every thread started below inherits the
  // blocked set, and one thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  SiteServer server;
  Site site(config, mediaDir, log);
  site.Install(server);
  // Listening first: a client that connects while the engine starts waits
  // in the backlog instead of being refused.
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "lanzhoubox-site: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
#ifdef LZ_SITE_ENGINE
  // The engine starts beside the pages: its session takes a moment, and the
  // pages need none of it. Requests for its routes wait until they are in.
  std::promise<void> engineUp;
  site.HoldLibraryRoutesUntil(engineUp.get_future().share());
  std::unique_ptr<lz::stream::StreamEngine> engine;
  std::unique_ptr<lz::stream::Seeder> seeder;
  std::thread engineStart([&] {
    lz::stream::EngineOptions engineOptions;
    engineOptions.cacheDir = cacheDir;
    engineOptions.diskCapBytes = std::uint64_t(diskCapMb) << 20;
    engineOptions.localOnly = localOnly;
    try {
      engine = std::make_unique<lz::stream::StreamEngine>(engineOptions);
      lz::stream::RegisterStreamRoutes(server, *engine);
    } catch (const std::exception& e) {
      // The pages go on; the player says the engine does not answer.
      std::fprintf(stderr, "lanzhoubox-site: streaming engine not started: %s\n", e.what());
      engine.reset();
    }
    engineUp.set_value();
    if (!engine) return;
    // The demo video as a torrent, seeded on loopback, so that its magnet
    // link plays through the engine with no internet.
    if (config.demoFile.empty()) return;
    seeder = std::make_unique<lz::stream::Seeder>();
    lz::stream::SeedResult r = seeder->Seed(mediaDir + "/" + config.demoFile, 64 * 1024);
    if (r.error.empty())
      site.SetDemoMagnet(r.magnet);
    else
      std::fprintf(stderr, "lanzhoubox-site: demo torrent not seeded: %s\n", r.error.c_str());
  });
#endif
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
  });
  std::fprintf(stderr, "lanzhoubox-site: serving %s\n", config.base.c_str());
  server.listen_after_bind();
  if (stopper.joinable()) {
    // listen ended by itself (not by a signal): let the waiting thread go.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
#ifdef LZ_SITE_ENGINE
  engineStart.join();
#endif
  return 0;
}
