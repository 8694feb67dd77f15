// lanzhoubox-site: the box's own web site on 127.0.0.1.
//
//   lanzhoubox-site [--port 8620] [--log FILE|-] [--site-version 4.2]
//                   [--media DIR] [--base http://127.0.0.1:PORT]
//                   [--cache DIR] [--disk-cap-mb 4096] [--local-only]
//                   [--data-dir DIR]
//                   [--update-build 43 --update-file FILE --update-signature BASE64]
//
// --update-signature is the record's signature over the build, the file's
// name and its SHA-256, as `scripts/sign-update sign KEY BUILD FILE` prints it.
//
// --log appends one line per request, "METHOD raw-target", flushed at once,
// so tests can see exactly what the box asked for.
//
// --port 0 takes a free port and prints "127.0.0.1:PORT" as the first line on
// standard output. A port in use is refused (exit status 3), never shared.
//
// Identity: the site proves to the box that it is the box's own (see
// SiteServer.h) with a secret of this run: LANZHOUBOX_SITE_ID from the
// environment when the box started it, else a random one. It is also written
// to <runtime dir>/lanzhoubox/site-PORT.id (mode 0600, removed at exit) for
// a box that finds the site already running.
//
// Playing positions (where each video stopped) are kept in
// <data dir>/play-positions.json: $XDG_DATA_HOME/lanzhoubox, else
// ~/.local/share/lanzhoubox, or the folder --data-dir names.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

#include "MediaRoutes.h"
#include "PlayPositions.h"
#include "SiteIdentity.h"
#include "SiteRoutes.h"
#include "SiteServer.h"
#include "localsite/SiteRun.h"
#ifdef LZ_SITE_ENGINE
#include "stream/CaCertificates.h"
#include "stream/Seeder.h"
#include "stream/StreamEngine.h"
#include "StreamRoutes.h"
#include "SubtitleRoutes.h"
#include "TorrentSource.h"
#endif

using namespace lzsite;

namespace {

constexpr const char* kProgramVersion = "4.2";

const char* kUsage =
    "usage: lanzhoubox-site [--port N] [--log FILE|-] [--site-version V] [--media DIR] [--base URL]\n"
    "                       [--cache DIR] [--disk-cap-mb N] [--local-only] [--data-dir DIR] [--media-memory-mb N]\n"
    "                       [--update-build N --update-file FILE --update-signature BASE64]\n"
    "  --port N         port on 127.0.0.1 (8620; 0: a free one, printed on standard output)\n"
    "  --site-version V the box version the site announces to update checks (4.2)\n"
    "  --log FILE|-     one line per request, \"METHOD target\"\n"
    "  --media DIR      demo folder served as /media/ (default: the installed one, else the source tree's)\n"
    "  --cache DIR      torrent data while streaming (default: ~/.cache/lanzhoubox/stream)\n"
    "  --disk-cap-mb N  most disk space torrent data may take (4096)\n"
    "  --media-memory-mb N  address space of each media worker process (2048)\n"
    "  --data-dir DIR   where playing positions are kept (default: ~/.local/share/lanzhoubox)\n"
    "  --local-only     BitTorrent on 127.0.0.1 only: no DHT, LSD, UPnP or NAT-PMP (for tests)\n"
    "  --help, --version  print and end\n";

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
  std::string dataDir;
  long long diskCapMb = 4096;
  long long mediaMemoryMb = 2048;
  bool localOnly = false;
  SiteConfig config;
  config.version = kProgramVersion;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("lanzhoubox-site %s\n", kProgramVersion);
      return 0;
    }
    if (a == "--local-only") {
      localOnly = true;
      continue;
    }
    std::string* text = a == "--log"                ? &logPath
                        : a == "--site-version"     ? &config.version
                        : a == "--media"            ? &mediaDir
                        : a == "--base"             ? &config.base
                        : a == "--cache"            ? &cacheDir
                        : a == "--data-dir"         ? &dataDir
                        : a == "--update-build"     ? &config.updateBuild
                        : a == "--update-file"      ? &config.updateFile
                        : a == "--update-signature" ? &config.updateSignature
                                                    : nullptr;
    const bool number = a == "--port" || a == "--disk-cap-mb" || a == "--media-memory-mb";
    if (!text && !number) {
      std::fprintf(stderr, "lanzhoubox-site: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "lanzhoubox-site: %s needs a value\n", a.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    if (text) {
      *text = value;
      continue;
    }
    long long n = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size()) n = -1;
    if (a == "--port")
      port = n >= 0 && n <= 65535 ? int(n) : -1;
    else if (a == "--media-memory-mb")
      mediaMemoryMb = n;
    else
      diskCapMb = n;
  }
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "lanzhoubox-site: bad port\n");
    return 2;
  }
  if (mediaMemoryMb < 128) {
    std::fprintf(stderr, "lanzhoubox-site: bad --media-memory-mb (128 at least)\n");
    return 2;
  }
  if (diskCapMb <= 0) {
    std::fprintf(stderr, "lanzhoubox-site: bad --disk-cap-mb\n");
    return 2;
  }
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

  // Listening first: a client that connects while the engine starts waits
  // in the backlog instead of being refused.
  SiteServer server;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "lanzhoubox-site: cannot listen on 127.0.0.1 (no free port)\n");
      return 1;
    }
    std::printf("127.0.0.1:%d\n", port);
    std::fflush(stdout);
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    const bool inUse = lz::LoopbackAnswers(port);
    std::fprintf(stderr,
                 inUse ? "lanzhoubox-site: port %d on 127.0.0.1 is already in use by another program; "
                         "choose another with --port\n"
                       : "lanzhoubox-site: cannot listen on 127.0.0.1:%d\n",
                 port);
    return inUse ? 3 : 1;
  }
  if (config.base.empty()) config.base = "http://127.0.0.1:" + std::to_string(port);
  config.rainbowBase = config.base + "/frank.php?vod=";
  SiteIdentity identity(port);
  server.SetIdentity(identity.Secret(), port);
  // Where each video stopped, so that playing it again continues there. A
  // page for an address is written with its start in it: the player need
  // not ask before it starts.
  auto positions = std::make_shared<PlayPositionStore>(
      (dataDir.empty() ? DefaultDataDir() : std::filesystem::path(dataDir)) / "play-positions.json");
  config.resume = [positions](const std::string& address) {
    ResumePoint at;
    if (const auto saved = positions->ResumeAt(AddressPositionKey(address))) {
      at.start = saved->position;
      at.notice = ResumeNotice(saved->position);
    }
    return at;
  };
  Site site(config, mediaDir, log);
  site.Install(server);
  // Probing files and their HLS output; torrents once the engine is up.
  MediaRoutesOptions mediaOptions;
  mediaOptions.base = config.base;
  mediaOptions.workerMemoryMiB = static_cast<std::uint64_t>(mediaMemoryMb);
  auto media = std::make_unique<MediaRoutes>(mediaOptions);
  media->Register(server);
  RegisterPositionRoutes(server, positions);
#ifdef LZ_SITE_ENGINE
  // The engine starts beside the pages: its session takes a moment, and the
  // pages need none of it. Requests for its routes wait until they are in.
  std::promise<void> engineUp;
  site.HoldLibraryRoutesUntil(engineUp.get_future().share());
  std::unique_ptr<lz::stream::StreamEngine> engine;
  std::unique_ptr<lz::stream::Seeder> seeder;
  std::shared_ptr<SubtitleService> subtitles;
  std::thread engineStart([&] {
    lz::stream::EngineOptions engineOptions;
    engineOptions.cacheDir = cacheDir;
    engineOptions.diskCapBytes = std::uint64_t(diskCapMb) << 20;
    engineOptions.localOnly = localOnly;
    try {
      engine = std::make_unique<lz::stream::StreamEngine>(engineOptions);
      lz::stream::RegisterStreamRoutes(server, *engine);
      lz::stream::StreamEngine* e = engine.get();
      media->SetTorrentOpener([e](const std::string& hash, int file, std::string* error, int* status) {
        return OpenTorrentSource(*e, hash, file, error, status);
      });
    } catch (const std::exception& e) {
      // The pages go on; the player says the engine does not answer.
      std::fprintf(stderr, "lanzhoubox-site: streaming engine not started: %s\n", e.what());
      engine.reset();
    }
    subtitles = RegisterSubtitleRoutes(server, engine.get(), config.base);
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
  // Positions reported in the last second are written before the site goes.
  positions->Flush();
  // Pipelines and their readers go before the engine they read from.
  media.reset();
  return 0;
}
