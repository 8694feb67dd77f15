// How a torrent starts: its first announce to a strict tracker for every way
// of opening it, and which file of a season pack plays first and next.
#include <gtest/gtest.h>

#include <filesystem>

#include "stream/LoopbackTracker.h"
#include "stream/Seeder.h"
#include "support/EngineSite.h"

namespace lz::stream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

// The torrent's own index of a file, from a status or files answer.
std::string IndexOf(const std::string& json, const std::string& path) {
  const auto at = json.find("\"path\":\"" + path + "\"");
  if (at == std::string::npos) return {};
  const auto k = json.rfind("\"index\":", at);
  return json.substr(k + 8, json.find(',', k) - k - 8);
}

struct Pack {
  Pack() {
    dir = fs::temp_directory_path() / ("lzannounce-test-" + std::to_string(::getpid()));
    // The largest files are the third episode and an extra: neither plays first.
    WriteFile(dir / "Pack" / "Show.S01E02.1080p.mkv", Bytes(120 * 1024, 2));
    e1 = Bytes(100 * 1024, 1);
    WriteFile(dir / "Pack" / "Show.S01E01.1080p.mkv", e1);
    WriteFile(dir / "Pack" / "Show.S01E03.1080p.mkv", Bytes(400 * 1024, 3));
    WriteFile(dir / "Pack" / "Extras" / "featurette.mkv", Bytes(600 * 1024, 4));
    seed = seeder.Seed((dir / "Pack").string(), 16 * 1024, tracker.AnnounceUrl());
  }
  ~Pack() { fs::remove_all(dir); }
  EngineOptions Options() const {
    EngineOptions o;
    o.cacheDir = (dir / "cache").string();
    o.localOnly = true;
    o.metadataTimeout = 20s;
    o.idleRemoveAfter = 2s;
    o.readTimeout = 10s;
    return o;
  }
  fs::path dir;
  std::string e1;
  LoopbackTracker tracker;
  Seeder seeder;
  SeedResult seed;
};

// The announces one engine made to a tracker for the pack.
std::vector<LoopbackTracker::Announce> AnnouncesOf(const LoopbackTracker& tracker, const std::string& hash,
                                                   const EngineSite& site) {
  std::vector<LoopbackTracker::Announce> out;
  for (const auto& a : tracker.Announces(hash))
    if (a.port == const_cast<EngineSite&>(site).engine.ListenPort()) out.push_back(a);
  return out;
}

// Waits for the announce after the first `before` ones, and checks that it
// starts the torrent and asks for peers.
void ExpectStartedAfter(const LoopbackTracker& tracker, const std::string& hash, const EngineSite& site,
                        std::size_t before, const char* how) {
  ASSERT_TRUE(WaitFor([&] { return AnnouncesOf(tracker, hash, site).size() > before; }, 20s)) << how;
  const auto a = AnnouncesOf(tracker, hash, site)[before];
  EXPECT_EQ(a.event, "started") << how;
  EXPECT_GT(a.numwant, 0) << how;
  EXPECT_FALSE(a.refused) << how;
}

TEST(TorrentAnnounce, EveryWayOfOpeningAnnouncesStartedAndAsksForPeers) {
  Pack pack;
  ASSERT_EQ(pack.seed.error, "");
  const std::string hash = pack.seed.infoHash;
  ASSERT_TRUE(WaitFor([&] { return pack.tracker.PeerCount(hash) >= 1; }, 20s));
  std::string magnet = pack.seed.magnet;
  magnet.erase(magnet.find("&x.pe="));  // peers come from the tracker only

  // The .torrent file, as the BT button, the command line and the desktop
  // handler hand it to the site. Several rounds: the fault came and went.
  for (int round = 0; round < 3; ++round) {
    EngineSite site(pack.Options());
    ASSERT_EQ(JsonField(site.OpenFile(pack.seed.torrentBytes), "error"), "");
    ExpectStartedAfter(pack.tracker, hash, site, 0, "torrent file");
    // The tracker's peer is found: the first episode comes whole.
    auto res = site.Client().Get("/stream/" + hash + "/" + IndexOf(site.Files(hash), "Pack/Show.S01E01.1080p.mkv"));
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->body == pack.e1) << "round " << round;
  }

  // A magnet link.
  {
    EngineSite site(pack.Options());
    ASSERT_EQ(JsonField(site.Open(magnet), "error"), "");
    ExpectStartedAfter(pack.tracker, hash, site, 0, "magnet");
  }

  // A torrent file, played to the end of its first episode, then its magnet
  // naming another tracker; then opened again after it was removed as idle.
  EngineSite site(pack.Options());
  ASSERT_EQ(JsonField(site.OpenFile(pack.seed.torrentBytes), "error"), "");
  ExpectStartedAfter(pack.tracker, hash, site, 0, "torrent file");
  ASSERT_TRUE(WaitFor([&] { return JsonField(site.Status(hash), "state") == "ready"; }, 20s));
  auto whole = site.Client().Get("/stream/" + hash + "/" + JsonField(site.Status(hash), "file"));
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == pack.e1);
  LoopbackTracker other;
  ASSERT_EQ(JsonField(site.Open(magnet + "&tr=" + PercentEncode(other.AnnounceUrl())), "error"), "");
  ExpectStartedAfter(other, hash, site, 0, "magnet of a torrent opened before");

  ASSERT_TRUE(WaitFor(
      [&] {
        const auto all = AnnouncesOf(pack.tracker, hash, site);
        return !all.empty() && all.back().event == "stopped";
      },
      30s))
      << "removed when idle";
  const std::size_t before = AnnouncesOf(pack.tracker, hash, site).size();
  ASSERT_EQ(JsonField(site.OpenFile(pack.seed.torrentBytes), "error"), "");
  ExpectStartedAfter(pack.tracker, hash, site, before, "torrent file after idle removal");
}

TEST(TorrentAnnounce, ASeasonPackStartsAtItsFirstEpisodeAndNamesTheNext) {
  Pack pack;
  ASSERT_EQ(pack.seed.error, "");
  const std::string hash = pack.seed.infoHash;
  EngineSite site(pack.Options());
  ASSERT_EQ(JsonField(site.OpenFile(pack.seed.torrentBytes), "error"), "");
  const std::string files = site.Files(hash), status = site.Status(hash);
  const std::string e1 = IndexOf(files, "Pack/Show.S01E01.1080p.mkv"), e2 = IndexOf(files, "Pack/Show.S01E02.1080p.mkv"),
                    e3 = IndexOf(files, "Pack/Show.S01E03.1080p.mkv");
  ASSERT_NE(e1, "");
  // The files are listed in play order, the extra last.
  const auto at = [&](const char* name) { return files.find(name); };
  EXPECT_LT(at("S01E01"), at("S01E02")) << files;
  EXPECT_LT(at("S01E02"), at("S01E03")) << files;
  EXPECT_LT(at("S01E03"), at("featurette")) << files;
  EXPECT_EQ(JsonField(status, "file"), e1) << status;
  EXPECT_NE(status.find("\"next\":{\"index\":" + e2 + ","), std::string::npos) << status;
  // A file asked for by number plays; the one after it is next; the last episode has none.
  EXPECT_EQ(JsonField(site.Open("bt://" + hash + "/" + e2), "error"), "");
  EXPECT_NE(site.Status(hash).find("\"next\":{\"index\":" + e3 + ","), std::string::npos);
  EXPECT_EQ(JsonField(site.Open("bt://" + hash + "/" + e3), "error"), "");
  EXPECT_NE(site.Status(hash).find("\"next\":null"), std::string::npos) << site.Status(hash);
}

}  // namespace
}  // namespace lz::stream
