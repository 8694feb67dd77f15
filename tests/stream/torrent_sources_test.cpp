// The engine with torrents as users have them: a .torrent file whose trackers
// and web seeds are the only way to the data, dead trackers listed before a
// live one, a seeder that stalls in the middle of a read. Served through the
// engine's routes on the site's own server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "SiteServer.h"
#include "stream/LoopbackTracker.h"
#include "stream/Seeder.h"
#include "stream/StreamEngine.h"
#include "StreamRoutes.h"
#include "support/EngineSite.h"
#include "support/FreePort.h"
#include "support/LoopbackHttpServer.h"

namespace lz::stream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace test;  // the shared helpers of support/EngineSite.h

// A single-file torrent of `data` whose only source is the web seed `url`.
struct WebSeedTorrent {
  std::string bytes;
  std::string infoHash;
};
WebSeedTorrent MakeWebSeedTorrent(const std::string& name, const std::string& data, std::size_t pieceLen,
                                  const std::string& url) {
  std::string pieces;
  for (std::size_t at = 0; at < data.size(); at += pieceLen) pieces += Sha1(data.substr(at, pieceLen));
  const std::string info = "d6:lengthi" + std::to_string(data.size()) + "e4:name" + Bstr(name) +
                           "12:piece lengthi" + std::to_string(pieceLen) + "e6:pieces" + Bstr(pieces) + "e";
  return {"d4:info" + info + "8:url-list" + Bstr(url) + "e", test::Sha1Hex(info)};
}

// An HTTP tracker that accepts connections and never answers. Counts the
// connections and those the other side gave up on.
class HangingTracker {
 public:
  HangingTracker() {
    m_listen = test::ListenLoopback(m_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~HangingTracker() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
    for (const pollfd& p : m_conns) ::close(p.fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/announce"; }
  int Accepted() const { return m_accepted; }
  int Abandoned() const { return m_abandoned; }

 private:
  void Run() {
    while (!m_stop) {
      std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
      for (const pollfd& p : m_conns) fds.push_back({p.fd, POLLRDHUP, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) m_conns.push_back({fd, 0, 0}), ++m_accepted;
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
        ++m_abandoned;
        ::close(fds[i].fd);
        std::erase_if(m_conns, [&](const pollfd& p) { return p.fd == fds[i].fd; });
      }
    }
  }
  int m_listen = -1;
  int m_port = 0;
  std::vector<pollfd> m_conns;
  std::atomic<int> m_accepted{0};
  std::atomic<int> m_abandoned{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A UDP tracker that never answers.
struct SilentUdpTracker {
  SilentUdpTracker() {
    fd = test::BindLoopback(SOCK_DGRAM, port);
  }
  ~SilentUdpTracker() { ::close(fd); }
  std::string Url() const { return "udp://127.0.0.1:" + std::to_string(port) + "/announce"; }
  int fd = -1;
  int port = 0;
};

// The engine on a server of the test's own.
struct Site : test::EngineSite {
  explicit Site(EngineOptions o) : EngineSite(o, 40) {}
};

class TorrentSources : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lzstream-sources-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  EngineOptions Options() const {
    EngineOptions o;
    o.cacheDir = (dir / "cache").string();
    o.localOnly = true;
    o.metadataTimeout = 60s;
    o.readTimeout = 10s;
    return o;
  }
  fs::path Write(const std::string& name, const std::string& data) const {
    const fs::path p = dir / "seed" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  fs::path dir;
};

TEST_F(TorrentSources, ATorrentFileIsFoundThroughItsTrackerAlone) {
  LoopbackTracker tracker;
  Seeder seeder;
  const std::string data = Bytes(3 * 1024 * 1024 + 99, 11);
  const SeedResult seed = seeder.Seed(Write("tracked.mp4", data).string(), 32 * 1024, tracker.AnnounceUrl());
  ASSERT_EQ(seed.error, "");
  ASSERT_TRUE(WaitFor([&] { return tracker.PeerCount(seed.infoHash) >= 1; }, 30s));

  Site site(Options());
  // The bare hash waits for metadata nobody can hand over (no peer, no DHT).
  ASSERT_EQ(JsonField(site.Open("magnet:?xt=urn:btih:" + seed.infoHash), "error"), "");
  EXPECT_EQ(JsonField(site.Status(seed.infoHash), "state"), "metadata");
  // The file joins it: its tracker names the seeder.
  const std::string opened = site.OpenFile(seed.torrentBytes);
  EXPECT_EQ(JsonField(opened, "infohash"), seed.infoHash) << opened;
  EXPECT_EQ(JsonField(opened, "error"), "") << opened;
  EXPECT_EQ(JsonField(site.Status(seed.infoHash), "state"), "ready");
  auto res = site.Client().Get("/stream/" + seed.infoHash + "/-1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->body == data);
}

TEST_F(TorrentSources, AWebSeedOnlyTorrentPlaysOnceItsFileJoinsAWaitingMagnet) {
  const std::string data = Bytes(2 * 1024 * 1024 + 4321, 12);
  std::atomic<int> webRequests{0};
  LoopbackServer web([&](httplib::Server& server) {
    server.Get("/files/web.webm", [&](const httplib::Request&, httplib::Response& res) {
      ++webRequests;
      res.set_content(data, "video/webm");  // the library answers Range itself
    });
  });
  const WebSeedTorrent torrent = MakeWebSeedTorrent("web.webm", data, 64 * 1024, web.Url("/files/web.webm"));

  {
    Site site(Options());
    ASSERT_EQ(JsonField(site.Open("bt://" + torrent.infoHash + "/0"), "error"), "");
    EXPECT_EQ(JsonField(site.Status(torrent.infoHash), "state"), "metadata");
    const std::string opened = site.OpenFile(torrent.bytes);
    EXPECT_EQ(JsonField(opened, "infohash"), torrent.infoHash) << opened;
    // A web seed cannot hand over metadata: only the file's own can end the wait.
    ASSERT_TRUE(WaitFor([&] { return JsonField(site.Status(torrent.infoHash), "state") == "ready"; }, 10s))
        << site.Status(torrent.infoHash);
    auto cli = site.Client();
    auto part = cli.Get("/stream/" + torrent.infoHash + "/0", {{"Range", "bytes=1000000-1099999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_TRUE(part->body == data.substr(1000000, 100000));
    auto whole = cli.Get("/stream/" + torrent.infoHash + "/0");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->body == data);
  }
  EXPECT_GT(webRequests.load(), 0);
}

TEST_F(TorrentSources, DeadTrackersListedFirstDoNotHoldBackTheLiveOne) {
  LoopbackTracker live;
  HangingTracker hanging;
  SilentUdpTracker silent;
  Seeder seeder;
  const std::string data = Bytes(1024 * 1024 + 5, 13);
  const SeedResult seed = seeder.Seed(Write("trackers.mp4", data).string(), 16 * 1024, live.AnnounceUrl());
  ASSERT_EQ(seed.error, "");
  ASSERT_TRUE(WaitFor([&] { return live.PeerCount(seed.infoHash) >= 1; }, 30s));

  Site site(Options());
  const std::string magnet = "magnet:?xt=urn:btih:" + seed.infoHash + "&tr=" + PercentEncode(hanging.Url()) +
                             "&tr=" + PercentEncode(silent.Url()) + "&tr=" + PercentEncode(live.AnnounceUrl());
  ASSERT_EQ(JsonField(site.Open(magnet), "error"), "");
  // The live tracker hears from us while the hanging one still holds our
  // request: the trackers were asked at once, not one after the other's timeout.
  ASSERT_TRUE(WaitFor([&] { return live.PeerCount(seed.infoHash) >= 2; }, 60s));
  EXPECT_EQ(hanging.Abandoned(), 0);
  EXPECT_TRUE(WaitFor([&] { return hanging.Accepted() >= 1; }, 10s));
  auto res = site.Client().Get("/stream/" + seed.infoHash + "/0", {{"Range", "bytes=0-65535"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_TRUE(res->body == data.substr(0, 65536));
}

TEST_F(TorrentSources, AWholeFileReadOutlastsASeederThatStallsAndComesBack) {
  Seeder seeder;
  const std::string data = Bytes(6 * 1024 * 1024 + 777, 14);
  const SeedResult seed = seeder.Seed(Write("stall.mp4", data).string(), 16 * 1024);
  ASSERT_EQ(seed.error, "");
  EngineOptions o = Options();
  o.readTimeout = 1s;  // far shorter than the stall below
  Site site(o);
  ASSERT_EQ(JsonField(site.Open(seed.magnet), "error"), "");

  seeder.SetUploadLimit(512 * 1024);
  std::atomic<std::size_t> received{0};
  std::atomic<bool> ended{false};
  std::string body;
  int status = 0;
  std::thread reader([&] {
    auto cli = site.Client();
    auto res = cli.Get("/stream/" + seed.infoHash + "/0", [&](const char* d, std::size_t n) {
      body.append(d, n);
      received += n;
      return true;
    });
    status = res ? res->status : -1;
    ended = true;
  });
  ASSERT_TRUE(WaitFor([&] { return received >= 512 * 1024 || ended; }, 60s));
  seeder.SetUploadLimit(1);  // next to nothing: a stall of several read timeouts
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(ended) << "the body ended during the stall after " << received << " bytes";
  seeder.SetUploadLimit(0);
  reader.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body.size(), data.size());
  EXPECT_TRUE(body == data);
}

// A seeder program that is not libtorrent, started by the test and ended with it.
class SeederProcess {
 public:
  explicit SeederProcess(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SeederProcess() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  bool Started() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// Whether something accepts connections on the loopback port.
bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// transmission (encryption required) and aria2 seed a file whose torrent
// names a tracker; the box's road: the file goes to the engine, then the page
// opens the magnet link. The head and then the whole file arrive exact.
void PlaysFromSeederProgram(const fs::path& dir, const std::string& which) {
  LoopbackTracker tracker;
  const std::string data = Bytes(12 * 1024 * 1024 + 4097, 15);
  const fs::path file = dir / "seed" / "foreign.mp4";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << data;
  std::string torrent;
  {
    Seeder maker;  // makes the torrent file only
    const SeedResult r = maker.Seed(file.string(), 64 * 1024, tracker.AnnounceUrl());
    ASSERT_EQ(r.error, "");
    torrent = r.torrentBytes;
  }
  const fs::path torrentPath = dir / "foreign.torrent";
  std::ofstream(torrentPath, std::ios::binary) << torrent;
  const std::string seedDir = (dir / "seed").string();

  const struct {
    std::string name;
    std::vector<std::string> argv;
  } seeders[] = {
      {"aria2", {"aria2c", "--dir=" + seedDir, "--seed-ratio=0.0", "--bt-seed-unverified=true",
                 "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                 "--listen-port=PORT", "--summary-interval=0", "--quiet=true", torrentPath.string()}},
      {"transmission", {"transmission-cli", "-er", "-M", "-U", "-D", "-w", seedDir, "-g", (dir / "tr-config").string(),
                        "-p", "PORT", torrentPath.string()}},
  };
  for (const auto& s : seeders) {
    if (s.name != which) continue;
    const int port = test::FreeLoopbackPort();
    std::vector<std::string> argv = s.argv;
    for (std::string& a : argv) {
      const auto at = a.find("PORT");
      if (at != std::string::npos) a.replace(at, 4, std::to_string(port));
    }
    SeederProcess seeder(argv);
    ASSERT_TRUE(seeder.Started()) << argv[0] << " missing (scripts/setup installs it)";
    // Opened only once the seeder listens: a refused first connection is
    // tried again only after the session's reconnect delay.
    ASSERT_TRUE(WaitFor([&] { return Listening(port); }, 60s)) << argv[0] << " never listened on " << port;
    EngineOptions o;
    o.cacheDir = (dir / "cache").string();
    o.localOnly = true;
    o.readTimeout = 30s;
    Site site(o);
    const std::string opened = site.OpenFile(torrent);
    const std::string hash = JsonField(opened, "infohash");
    ASSERT_EQ(hash.size(), 40u) << opened;
    ASSERT_EQ(JsonField(site.Open("magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + std::to_string(port)), "error"),
              "");
    auto cli = site.Client();
    auto head = cli.Get("/stream/" + hash + "/0", {{"Range", "bytes=0-65535"}});
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 206) << head->body;
    EXPECT_TRUE(head->body == data.substr(0, 65536));
    auto whole = cli.Get("/stream/" + hash + "/0");
    ASSERT_TRUE(whole) << site.Status(hash);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body.size(), data.size());
    EXPECT_TRUE(whole->body == data);
  }
}

TEST_F(TorrentSources, Aria2SeedsATorrentFileWithATracker) { PlaysFromSeederProgram(dir, "aria2"); }

// transmission drops requests the engine cancels without answering them: a
// read stalled for minutes on a piece whose blocks had been cancelled, with
// the session's request queue to it full of requests nobody would answer.
TEST_F(TorrentSources, TransmissionWithEncryptionRequired) { PlaysFromSeederProgram(dir, "transmission"); }

}  // namespace
}  // namespace lz::stream
