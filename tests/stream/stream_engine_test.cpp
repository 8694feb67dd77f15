// The engine against a libtorrent seeder on loopback, through its HTTP routes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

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
#include "support/RawPeer.h"

namespace lz::stream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace test;  // the shared helpers of support/EngineSite.h

// The torrent's own index of a file, from a status answer.
std::string IndexOf(const std::string& status, const std::string& path) {
  // Finds the entry by its quoted path, then looks back for the nearest "index" key, which assumes
  // the index comes before the path in each entry; 8 is the length of "index": with its quotes.
  // For {"index":2,"path":"show/ep2.mkv"}, the text from k + 8 up to the next comma is "2". An
  // absent path gives the empty string.
  const auto at = status.find("\"path\":\"" + path + "\"");
  if (at == std::string::npos) return {};
  const auto k = status.rfind("\"index\":", at);
  return status.substr(k + 8, status.find(',', k) - k - 8);
}

// An info dictionary for a single file; its piece hashes match no data.
std::string SingleFileInfo(const std::string& name, std::uint64_t length, std::uint64_t pieceLen) {
  // Rounds up so a partial last piece still counts: 1 MiB in 64 KiB pieces gives 16 pieces, so 320
  // bytes stand for the 20-byte hashes.
  const std::uint64_t pieces = (length + pieceLen - 1) / pieceLen;
  return "d6:lengthi" + std::to_string(length) + "e4:name" + Bstr(name) + "12:piece lengthi" +
         std::to_string(pieceLen) + "e6:pieces" + Bstr(std::string(pieces * 20, 'h')) + "e";
}

// Content seeded once for every test: one 6 MiB "movie" and a folder of episodes.
class Shared : public ::testing::Environment {
 public:
  // Registered in main, so it runs once before every test, which then share the data, the seeder
  // and the tracker; the process id keeps the folder apart from other runs.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lzstream-test-" + std::to_string(::getpid()));
    // With 32 KiB pieces, 6291456 bytes fill 192 pieces exactly and the extra 12345 bytes form a
    // short last piece.
    movie = Bytes(6 * 1024 * 1024 + 12345, 1);  // not a whole number of pieces
    WriteFile(dir / "seed" / "movie.mp4", movie);
    WriteFile(dir / "show" / "show" / "notes.txt", "hello");
    WriteFile(dir / "show" / "show" / "ep1.mkv", Bytes(300 * 1024, 2));
    ep2 = Bytes(1024 * 1024 + 7, 3);
    WriteFile(dir / "show" / "show" / "ep2.mkv", ep2);
    seeder = std::make_unique<Seeder>();
    tracker = std::make_unique<LoopbackTracker>();
    // Only the movie is announced to the tracker, so the tracker-only test uses the movie; the
    // show is found through the magnet's direct peer.
    movieSeed = seeder->Seed((dir / "seed" / "movie.mp4").string(), 32 * 1024, tracker->AnnounceUrl());
    showSeed = seeder->Seed((dir / "show" / "show").string(), 16 * 1024);
    ASSERT_EQ(movieSeed.error, "");
    ASSERT_EQ(showSeed.error, "");
  }
  // The seeder stops first, while the files it serves still exist, and the folder goes last.
  void TearDown() override {
    seeder.reset();
    tracker.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string movie, ep2;
  std::unique_ptr<Seeder> seeder;
  std::unique_ptr<LoopbackTracker> tracker;
  SeedResult movieSeed, showSeed;
};
// Set in main before RUN_ALL_TESTS; gtest owns it once it is added as a global environment.
Shared* g;

// The short idle time lets the cleanup test see the cache emptied within its 15 s wait; tests
// needing other values copy these and change them.
EngineOptions Options() {
  EngineOptions o;
  o.cacheDir = (g->dir / "cache").string();
  o.localOnly = true;
  o.metadataTimeout = 20s;
  o.idleRemoveAfter = 2s;
  o.readTimeout = 10s;
  return o;
}

// The engine on a server of the test's own, with the common options unless
// a test gives its own.
struct Site : test::EngineSite {
  explicit Site(EngineOptions o = Options()) : EngineSite(o) {}
  // The link goes percent-encoded in the u parameter; on a failed request the test is marked
  // failed and an empty body is returned, so JSON lookups on it find nothing.
  std::string OpenLink(const std::string& link) {
    auto res = Client().Get("/stream/open?u=" + PercentEncode(link));
    EXPECT_TRUE(res);
    return res ? res->body : std::string();
  }
};

TEST(StreamEngine, RangesOfAMagnetWithPeerMatchTheSource) {
  Site site;
  const std::string& src = g->movie;
  const std::string opened = site.OpenLink(g->movieSeed.magnet);
  ASSERT_EQ(JsonField(opened, "infohash"), g->movieSeed.infoHash) << opened;
  ASSERT_EQ(JsonField(opened, "error"), "");
  const std::string path = "/stream/" + g->movieSeed.infoHash + "/0";
  auto cli = site.Client();

  // HEAD gives the full size and a type chosen from the .mp4 extension, and announces byte ranges.
  auto head = cli.Head(path);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(src.size()));
  EXPECT_EQ(head->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(head->get_header_value("Content-Type"), "video/mp4");

  const std::uint64_t n = src.size();
  struct Want {
    std::string range;
    std::uint64_t first, last;
  };
  // With n = 6303801, the middle range starts at 3151900, the tail is 6302801 to 6303800, and the
  // last case straddles the boundary of the first two 32 KiB pieces.
  const Want wants[] = {
      {"bytes=0-65535", 0, 65535},
      {"bytes=" + std::to_string(n / 2) + "-" + std::to_string(n / 2 + 100000), n / 2, n / 2 + 100000},  // middle
      {"bytes=-1000", n - 1000, n - 1},                                                                  // tail
      {"bytes=" + std::to_string(n * 7 / 10) + "-", n * 7 / 10, n - 1},                                  // seek to 70 %
      {"bytes=32767-32768", 32767, 32768},  // across a piece boundary
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.range);
    auto res = cli.Get(path, {{"Range", w.range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->get_header_value("Content-Range"),
              "bytes " + std::to_string(w.first) + "-" + std::to_string(w.last) + "/" + std::to_string(n));
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of body.
    EXPECT_TRUE(res->body == src.substr(w.first, w.last - w.first + 1));
  }
  auto whole = cli.Get(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == src);

  // If-Range: the file's own tag lets the range apply, any other sends it whole.
  const std::string etag = whole->get_header_value("ETag");
  // The tag is the info hash and the file index, quoted.
  EXPECT_EQ(etag, "\"" + g->movieSeed.infoHash + "-0\"");
  // Only an exact strong tag applies the range; a different tag, the same tag marked weak or a
  // date all send the whole file with 200.
  for (const auto& [ifRange, status] : std::vector<std::pair<std::string, int>>{
           {etag, 206}, {"\"other\"", 200}, {"W/" + etag, 200}, {"Tue, 01 Feb 2022 10:00:00 GMT", 200}}) {
    auto res = cli.Get(path, {{"Range", "bytes=0-9"}, {"If-Range", ifRange}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << ifRange;
    EXPECT_EQ(res->body.size(), status == 206 ? 10 : n) << ifRange;
  }

  auto beyond = cli.Get(path, {{"Range", "bytes=" + std::to_string(n) + "-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */" + std::to_string(n));

  const std::string status = site.Status(g->movieSeed.infoHash);
  EXPECT_EQ(JsonField(status, "state"), "ready") << status;
  EXPECT_EQ(JsonField(status, "file"), "0");
  EXPECT_NE(status.find("\"path\":\"movie.mp4\""), std::string::npos) << status;
  // The whole file was read, so all of it is there.
  EXPECT_EQ(JsonField(status, "fileBytes"), std::to_string(n)) << status;
  EXPECT_EQ(JsonField(status, "fileVerified"), std::to_string(n)) << status;
}

TEST(StreamEngine, MagnetFoundThroughATrackerOnly) {
  // Until the seeder has announced itself the tracker would hand out no peer, so the test waits
  // first.
  ASSERT_TRUE(WaitFor([] { return g->tracker->PeerCount(g->movieSeed.infoHash) >= 1; }, 20s));
  Site site;
  std::string magnet = g->movieSeed.magnet;
  // Cuts from "&x.pe=" to the end, which assumes the direct peer is the magnet's last parameter.
  magnet.erase(magnet.find("&x.pe="));  // no direct peer: the tracker must hand it over
  ASSERT_NE(magnet.find("tr="), std::string::npos);
  ASSERT_EQ(JsonField(site.OpenLink(magnet), "error"), "");
  auto res = site.Client().Get("/stream/" + g->movieSeed.infoHash + "/0", {{"Range", "bytes=1000000-1999999"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_TRUE(res->body == g->movie.substr(1000000, 1000000));
}

TEST(StreamEngine, FileIndexOfBtLinksAndTheFirstEpisodeByDefault) {
  Site site;
  const std::string hash = g->showSeed.infoHash;
  // The magnet names no file, so the opening answer reports -1 until the metadata decides.
  ASSERT_EQ(JsonField(site.OpenLink(g->showSeed.magnet), "file"), "-1");
  // A page's status request may wait for the metadata: it is answered once
  // the metadata is there, or when the wait is over, not before.
  const auto asked = std::chrono::steady_clock::now();
  auto waited = site.Client().Get("/stream/" + hash + "/status?wait=2000");
  ASSERT_TRUE(waited);
  // The 1900 ms bound leaves 100 ms of slack against the requested 2000 ms wait.
  EXPECT_TRUE(JsonField(waited->body, "state") == "ready" || std::chrono::steady_clock::now() - asked >= 1900ms)
      << waited->body;
  ASSERT_TRUE(WaitFor([&] { return JsonField(site.Status(hash), "state") == "ready"; }, 20s));
  const std::string status = site.Status(hash), files = site.Files(hash);
  const std::string ep1 = IndexOf(files, "show/ep1.mkv"), ep2 = IndexOf(files, "show/ep2.mkv"),
                    notes = IndexOf(files, "show/notes.txt");
  ASSERT_NE(ep1, "");
  ASSERT_NE(ep2, "");
  ASSERT_NE(notes, "");
  EXPECT_EQ(JsonField(files, "total"), "3") << files;
  EXPECT_EQ(JsonField(status, "fileCount"), "3") << status;
  // Episodes play in order: the first one, not the largest, then the next.
  EXPECT_EQ(JsonField(status, "file"), ep1) << status;
  // ep1 is 300 KiB and ep2 about 1 MiB, so choosing ep1 shows the order wins over size.
  EXPECT_NE(status.find("\"chosen\":{\"index\":" + ep1 + ",\"path\":\"show/ep1.mkv\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"next\":{\"index\":" + ep2 + ",\"path\":\"show/ep2.mkv\""), std::string::npos) << status;
  EXPECT_NE(files.find("\"path\":\"show/notes.txt\",\"size\":5,\"video\":false"), std::string::npos) << files;

  auto res = site.Client().Get("/stream/" + hash + "/" + ep2);
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == g->ep2);
  EXPECT_EQ(res->get_header_value("Content-Type"), "video/x-matroska");

  // bt://HASH/N picks file N; the upper-case hash the box writes is accepted.
  std::string upper = hash;
  // The cast to unsigned char keeps std::toupper from receiving a negative value for bytes above
  // 127.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string opened = site.OpenLink("bt://" + upper + "/" + notes);
  EXPECT_EQ(JsonField(opened, "file"), notes) << opened;
  EXPECT_EQ(JsonField(site.Status(hash), "file"), notes);
  auto txt = site.Client().Get("/stream/" + upper + "/" + notes);
  ASSERT_TRUE(txt);
  EXPECT_EQ(txt->body, "hello");

  // The show has three files, so index 7 is past the end and answers 404.
  auto missing = site.Client().Get("/stream/" + hash + "/7");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // Played on its own, the small file brings no more than the pieces it shares with others.
  // (The bt:// link has no peers; the magnet opened next for the same torrent brings them.)
  Site fresh;
  EXPECT_EQ(JsonField(fresh.OpenLink("bt://" + hash + "/" + notes), "file"), notes);
  EXPECT_EQ(JsonField(fresh.OpenLink(g->showSeed.magnet), "error"), "");
  auto only = fresh.Client().Get("/stream/" + hash + "/" + notes);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->body, "hello");
  std::this_thread::sleep_for(1s);  // anything wrongly wanted would arrive meanwhile
  // ep1 alone is 300 KiB, so staying under 200 KiB shows neither episode was fetched, only the 16
  // KiB pieces around the 5-byte file.
  EXPECT_LT(fresh.engine.DiskUsage(), 200u * 1024) << "ep1 and ep2 are 1.3 MiB together";
}

TEST(StreamEngine, BadLinksAndUnknownTorrents) {
  Site site;
  // Each must fail: an empty link, a plain web link, a hash too short, a file index that isn't a
  // number, and a hash that isn't hex.
  for (const char* link : {"", "http://example.com/a.mp4", "bt://1234",
                           "bt://"
                           "0123456789abcdef0123456789abcdef01234567/x",
                           "magnet:?xt=urn:btih:zz"}) {
    SCOPED_TRACE(link);
    const std::string opened = site.OpenLink(link);
    EXPECT_NE(JsonField(opened, "error"), "") << opened;
  }
  // A well-formed hash never opened answers 404 for a file and for its status, which reports
  // "unknown".
  auto res = site.Client().Get("/stream/0123456789abcdef0123456789abcdef01234567/0");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  auto status = site.Client().Get("/stream/0123456789abcdef0123456789abcdef01234567/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 404);
  EXPECT_EQ(JsonField(status->body, "state"), "unknown");
}

TEST(StreamEngine, MetadataThatNeverArrivesEndsInAClearError) {
  EngineOptions o = Options();
  o.metadataTimeout = 3s;
  Site site(o);
  // The seeder is given as the peer but does not hold this hash, so the metadata never comes.
  const std::string hash = "00112233445566778899aabbccddeeff00112233";  // nobody has it
  const std::string opened =
      site.OpenLink("magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + std::to_string(g->seeder->Port()));
  ASSERT_EQ(JsonField(opened, "error"), "");
  EXPECT_EQ(JsonField(site.Status(hash), "state"), "metadata");
  const auto start = std::chrono::steady_clock::now();
  // The read waits out the 3 s metadata timeout and then fails with 500; the 10 s bound shows it
  // stopped.
  auto res = site.Client().Get("/stream/" + hash + "/0");  // waits, but not forever
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_NE(res->body, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(WaitFor([&] { return JsonField(site.Status(hash), "state") == "error"; }, 10s)) << site.Status(hash);
  EXPECT_NE(JsonField(site.Status(hash), "error"), "");
}

TEST(StreamEngine, TwoReadersAtOnceThenNothingLeftBehind) {
  Site site;
  const std::string hash = g->movieSeed.infoHash;
  ASSERT_EQ(JsonField(site.OpenLink(g->movieSeed.magnet), "error"), "");
  const std::uint64_t n = g->movie.size();
  std::string a, b;
  // Two readers at different places at once: the start of the file and from 70 % to the end.
  std::thread ta([&] {
    auto res = site.Client().Get("/stream/" + hash + "/0", {{"Range", "bytes=0-2999999"}});
    if (res) a = res->body;
  });
  std::thread tb([&] {
    auto res = site.Client().Get("/stream/" + hash + "/0", {{"Range", "bytes=" + std::to_string(n * 7 / 10) + "-"}});
    if (res) b = res->body;
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(a == g->movie.substr(0, 3000000));
  EXPECT_TRUE(b == g->movie.substr(n * 7 / 10));
  EXPECT_GT(site.engine.DiskUsage(), 0u);

  // The last reader went: the torrent and its files go after the idle time.
  const std::string dir = site.engine.CacheDir();
  // After the last reader leaves, idleRemoveAfter of 2 s applies, and the cache folder must empty
  // within 15 s.
  ASSERT_TRUE(WaitFor([&] { return fs::is_empty(dir); }, 15s)) << dir;
  EXPECT_EQ(JsonField(site.Status(hash), "state"), "unknown");
}

TEST(StreamEngine, ASeekFetchesTheNewPlaceNotEverythingBeforeIt) {
  Site site;
  const std::string hash = g->movieSeed.infoHash;
  ASSERT_EQ(JsonField(site.OpenLink(g->movieSeed.magnet), "error"), "");
  const std::uint64_t n = g->movie.size();
  const std::uint64_t at = n * 7 / 10;
  auto res = site.Client().Get("/stream/" + hash + "/0",
                               {{"Range", "bytes=" + std::to_string(at) + "-" + std::to_string(at + 65535)}});
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == g->movie.substr(at, 65536));
  std::this_thread::sleep_for(1s);  // anything wrongly wanted would arrive meanwhile
  // Head (2 MiB) and everything from 70 % on at most: the middle third is never fetched.
  EXPECT_LT(site.engine.DiskUsage(), n * 3 / 4);
  const std::string status = site.Status(hash);
  // A nonzero windowVerified shows pieces around the seek were downloaded and checked.
  EXPECT_NE(JsonField(status, "windowVerified"), "0") << status;
}

TEST(StreamEngine, DiskCapBeforeAndDuringStreams) {
  EngineOptions o = Options();
  o.diskCapBytes = 1024 * 1024;  // smaller than the movie: refused up front
  {
    Site site(o);
    ASSERT_EQ(JsonField(site.OpenLink(g->movieSeed.magnet), "error"), "");
    auto res = site.Client().Get("/stream/" + g->movieSeed.infoHash + "/0");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    const std::string status = site.Status(g->movieSeed.infoHash);
    EXPECT_EQ(JsonField(status, "state"), "error") << status;
    // The error text names the cache limit.
    EXPECT_NE(JsonField(status, "error").find("缓存上限"), std::string::npos) << status;
  }
  // Room for the movie but not for the movie and an episode: the idle movie goes.
  o.diskCapBytes = g->movie.size() + 512 * 1024;
  // The long idle time keeps the idle timer from removing the movie, so only the cap can make room
  // for the episode.
  o.idleRemoveAfter = 60s;
  Site site(o);
  ASSERT_EQ(JsonField(site.OpenLink(g->movieSeed.magnet), "error"), "");
  auto movie = site.Client().Get("/stream/" + g->movieSeed.infoHash + "/0");
  ASSERT_TRUE(movie);
  EXPECT_TRUE(movie->body == g->movie);
  ASSERT_EQ(JsonField(site.OpenLink(g->showSeed.magnet), "error"), "");
  // Index -1 asks for the default file, which is the first episode.
  auto ep = site.Client().Get("/stream/" + g->showSeed.infoHash + "/-1");
  ASSERT_TRUE(ep);
  EXPECT_TRUE(ep->body == Bytes(300 * 1024, 2));  // the first episode
  // Removing the idle movie may take time, so usage is polled until it is back under the cap.
  EXPECT_TRUE(WaitFor([&] { return site.engine.DiskUsage() <= o.diskCapBytes; }, 15s)) << site.engine.DiskUsage();
  EXPECT_NE(JsonField(site.Status(g->showSeed.infoHash), "state"), "error");
}

TEST(StreamEngine, ATorrentFileNobodySeedsEndsReadsInBoundedTime) {
  std::string torrent;
  {
    Seeder gone;  // made the torrent, then went away
    WriteFile(g->dir / "lonely" / "lonely.webm", Bytes(200 * 1024, 4));
    const SeedResult r = gone.Seed((g->dir / "lonely" / "lonely.webm").string(), 16 * 1024);
    ASSERT_EQ(r.error, "");
    torrent = r.torrentBytes;
  }
  EngineOptions o = Options();
  o.readTimeout = 1s;
  Site site(o);
  // The raw torrent bytes are posted, so the metadata comes with the request and needs no peer.
  auto opened = site.Client().Post("/stream/open", torrent, "application/x-bittorrent");
  ASSERT_TRUE(opened);
  const std::string hash = JsonField(opened->body, "infohash");
  ASSERT_EQ(hash.size(), 40u) << opened->body;
  EXPECT_EQ(JsonField(site.Status(hash), "state"), "ready");  // metadata came with the file

  const auto start = std::chrono::steady_clock::now();
  auto res = site.Client().Get("/stream/" + hash + "/0");
  // The response is cut short (the player retries), it never hangs.
  EXPECT_TRUE(!res || res->body.size() < 200u * 1024);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Bytes that aren't a torrent are refused with 400 and an error in the JSON.
  auto bad = site.Client().Post("/stream/open", "not a torrent", "application/x-bittorrent");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_NE(JsonField(bad->body, "error"), "");
}

// Leaving the block destroys the engine, which must take its cache folder with it.
TEST(StreamEngine, DestroyingTheEngineRemovesItsFolder) {
  std::string dir;
  {
    Site site;
    dir = site.engine.CacheDir();
    ASSERT_EQ(JsonField(site.OpenLink(g->movieSeed.magnet), "error"), "");
    auto res = site.Client().Get("/stream/" + g->movieSeed.infoHash + "/0", {{"Range", "bytes=0-99999"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_FALSE(fs::is_empty(dir));
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(StreamEngine, PeersLyingAboutTheMetadataSizeAreDroppedAndNotAskedOnAndOn) {
  const std::string info = SingleFileInfo("liar.mp4", 1 << 20, 1 << 16);
  const std::string hash = Sha1Hex(info);
  struct Case {
    const char* what;
    std::int64_t announced;
    bool dropped;
  };
  // Every request is answered at once with metadata that fails the hash check.
  for (const Case& c : {Case{"one byte", 1, true}, Case{"2 GiB", 2147483648LL, true},
                        Case{"true size, bad bytes", 0, false}}) {
    SCOPED_TRACE(c.what);
    // An announced size of 0 in a case means the true size, so only the bytes are wrong.
    const std::int64_t announced = c.announced ? c.announced : std::int64_t(info.size());
    // One byte and 2 GiB are sizes the engine must refuse and count as dropped peers; with the
    // true size the peer stays, yet its requests must still stay few.
    test::RawPeer peer(info, announced, test::RawPeer::Answer::kGarbage);
    EngineOptions o = Options();
    o.metadataTimeout = 60s;
    o.idleRemoveAfter = 60s;
    Site site(o);
    ASSERT_EQ(JsonField(site.OpenLink("magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + std::to_string(peer.Port())),
                        "error"),
              "");
    ASSERT_TRUE(WaitFor([&] { return peer.Connections() >= 1; }, 20s));
    if (c.dropped)
      ASSERT_TRUE(WaitFor([&] { return JsonField(site.Status(hash), "droppedPeers") != "0"; }, 20s))
          << site.Status(hash) << " requests " << peer.MetadataRequests();
    // The library calls a peer back a few times at most: give it the chance.
    std::this_thread::sleep_for(3s);
    EXPECT_LT(peer.MetadataRequests(), 200) << "connections " << peer.Connections();
    const std::string status = site.Status(hash);
    // No metadata ever passes the hash check, so the torrent stays waiting for it.
    EXPECT_EQ(JsonField(status, "state"), "metadata") << status;
  }
}

// 100000 one-byte files total 100000 bytes, so (100000 + 16383) / 16384 gives 7 pieces of 20 hash
// bytes.
TEST(StreamEngine, HundredThousandFilesKeepTheStatusSmall) {
  std::string files;
  for (int i = 0; i < 100000; ++i)
    files += "d6:lengthi1e4:pathl" + Bstr("dir" + std::to_string(i % 100)) + Bstr("clip" + std::to_string(i) + ".mkv") + "ee";
  const std::string info = "d5:filesl" + files + "e4:name4:many12:piece lengthi16384e6:pieces" +
                           Bstr(std::string((100000 + 16383) / 16384 * 20, 'h')) + "e";
  Site site;
  auto opened = site.Client().Post("/stream/open", "d4:info" + info + "e", "application/x-bittorrent");
  ASSERT_TRUE(opened);
  const std::string hash = JsonField(opened->body, "infohash");
  // The returned hash must equal the SHA-1 of exactly these info bytes.
  ASSERT_EQ(hash, Sha1Hex(info)) << opened->body;

  const std::string status = site.Status(hash);
  std::printf("status of a 100000-file torrent: %zu bytes\n", status.size());
  EXPECT_LT(status.size(), 2048u) << status.substr(0, 2048);
  EXPECT_EQ(JsonField(status, "fileCount"), "100000");
  EXPECT_NE(status.find("\"chosen\":{\"index\":"), std::string::npos) << status;

  // The list comes a page at a time, never more than a thousand files.
  const std::string tail = site.Files(hash, "?from=99990&count=50");
  EXPECT_EQ(JsonField(tail, "total"), "100000");
  EXPECT_NE(tail.find("clip99999.mkv"), std::string::npos);
  EXPECT_EQ(tail.find("clip99989.mkv"), std::string::npos);
  // Listed in natural order: the first thousand are dir0's, clip0 to clip99900.
  const std::string big = site.Files(hash, "?count=100000");
  EXPECT_NE(big.find("\"many/dir0/clip0.mkv\""), std::string::npos);
  EXPECT_NE(big.find("\"many/dir0/clip99900.mkv\""), std::string::npos);
  EXPECT_EQ(big.find("dir1/"), std::string::npos);
  EXPECT_LT(big.size(), 100u * 1024);
  // offset/limit say the same as from/count.
  EXPECT_EQ(site.Files(hash, "?offset=99990&limit=50"), tail);
}

TEST(StreamEngine, ThreeFilesAtOnceNeverTakeMoreThanTheDiskCap) {
  std::vector<std::string> data;
  for (unsigned i = 0; i < 3; ++i) {
    // About 3 MiB each, each a little larger than the one before and filled with its own byte.
    data.push_back(Bytes(3 * 1024 * 1024 + 1000 * i, 10 + i));
    WriteFile(g->dir / "trio" / "trio" / ("part" + std::to_string(i) + ".mkv"), data.back());
  }
  const SeedResult seed = g->seeder->Seed((g->dir / "trio" / "trio").string(), 64 * 1024);
  ASSERT_EQ(seed.error, "");
  EngineOptions o = Options();
  // Two files need just over 6 MiB, three over 9 MiB, so 8 MiB holds two.
  o.diskCapBytes = 8 * 1024 * 1024;  // two of the three
  Site site(o);
  ASSERT_EQ(JsonField(site.OpenLink(seed.magnet), "error"), "");
  ASSERT_TRUE(WaitFor([&] { return JsonField(site.Status(seed.infoHash), "state") == "ready"; }, 20s));
  const std::string files = site.Files(seed.infoHash);

  std::atomic<bool> done{false};
  std::uint64_t most = 0;
  // Samples usage every 5 ms; most is read only after join, which orders the access.
  std::thread sampler([&] {
    while (!done) {
      most = std::max(most, site.engine.DiskUsage());
      std::this_thread::sleep_for(5ms);
    }
  });
  struct Result {
    int status = 0;
    std::string body;
    bool complete = false;
  };
  std::vector<Result> results(3);
  std::vector<std::thread> readers;
  for (unsigned i = 0; i < 3; ++i)
    readers.emplace_back([&, i] {
      const std::string index = IndexOf(files, "trio/part" + std::to_string(i) + ".mkv");
      auto res = site.Client().Get("/stream/" + seed.infoHash + "/" + index);
      if (!res) return;
      results[i] = {res->status, res->body, true};
    });
  for (auto& t : readers) t.join();
  done = true;
  sampler.join();
  EXPECT_LE(most, o.diskCapBytes);
  int whole = 0;
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i].complete);  // an answer with every byte it announced
    if (results[i].status == 200) {
      EXPECT_TRUE(results[i].body == data[i]);
      ++whole;
    } else {
      // 507 is Insufficient Storage, with a body naming the lack of cache space.
      EXPECT_EQ(results[i].status, 507);
      EXPECT_NE(results[i].body.find("缓存空间不足"), std::string::npos) << results[i].body;
    }
  }
  // Exactly two files fit under the cap, so exactly two arrive whole.
  EXPECT_EQ(whole, 2);
}

TEST(StreamEngine, ASourceThatSendsNoDataIsAStallBeforeAnyHeader) {
  const std::string info = SingleFileInfo("stall.mp4", 1 << 20, 1 << 16);
  const std::string hash = Sha1Hex(info);
  // The peer answers the metadata but never sends piece data.
  test::RawPeer peer(info, std::int64_t(info.size()), test::RawPeer::Answer::kMetadata);
  EngineOptions o = Options();
  o.readTimeout = 1s;
  Site site(o);
  ASSERT_EQ(JsonField(site.OpenLink("magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + std::to_string(peer.Port())),
                      "error"),
            "");
  auto res = site.Client().Get("/stream/" + hash + "/0");
  ASSERT_TRUE(res);
  // With a 1 s read timeout and no byte available, 503 is sent before any header of a file body.
  EXPECT_EQ(res->status, 503);
  EXPECT_NE(res->body.find("下载源暂时没有数据"), std::string::npos) << res->body;
  const std::string status = site.Status(hash);
  EXPECT_EQ(JsonField(status, "state"), "ready") << status;
  EXPECT_EQ(JsonField(status, "servedBytes"), "0") << status;
  // Sending no data is not lying, so the peer is kept and nothing was served.
  EXPECT_EQ(JsonField(status, "droppedPeers"), "0") << status;
}

}  // namespace
}  // namespace lz::stream

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Created before the global environment is added, so SetUp fills it before the first test.
  lz::stream::g = new lz::stream::Shared;
  ::testing::AddGlobalTestEnvironment(lz::stream::g);
  return RUN_ALL_TESTS();
}
