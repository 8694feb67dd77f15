// Where a video stopped: the rules of what is worth resuming, the store that
// keeps positions across restarts (a new store reading the same file), its
// bound, files it cannot read, and the routes the cloud-play page uses.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "PlayPositions.h"
#include "SiteServer.h"

namespace {

namespace fs = std::filesystem;
using lzsite::PlayPositionStore;
using lzsite::PositionVerdict;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place and returns null on failure; the path is then
    // left empty, so every file the test names lands relative to the working directory instead.
    std::string pattern = (fs::temp_directory_path() / "lz-positions-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  // The store's file sits one folder down, so the store itself has to create "data" on first
  // write. AFolderItCannotWriteLeavesPositionsInMemory blocks exactly that folder.
  fs::path File() const { return m_path / "data" / "play-positions.json"; }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

TEST(ResumeRules, WhatIsWorthResuming) {
  struct Case {
    double position, duration;
    PositionVerdict verdict;
    const char* why;
  };
  // Each row is judged with the default rules. Worked bounds: 5 % of 360 s is 18 s, so 17.9 clears
  // and 18 keeps. 90 % of 360 s is 324 s, so 324 keeps and 324.5 clears. 299 s is under the
  // five-minute minimum, so even a mid-video position clears.
  constexpr auto keep = PositionVerdict::kKeep, clear = PositionVerdict::kClear, invalid = PositionVerdict::kInvalid;
  const Case cases[] = {
      {200, 360, keep, "a 6-minute video at 3:20"},
      {100, 299, clear, "shorter than 5 minutes"},
      {100, 300, keep, "exactly 5 minutes"},
      {17.9, 360, clear, "below 5 %"},
      {18, 360, keep, "at 5 %"},
      {324, 360, keep, "at 90 % with 36 s left"},
      {324.5, 360, clear, "past 90 %"},
      {360, 360, clear, "at the end"},
      {400, 360, clear, "past the end"},
      {3000, 7200, keep, "a film at 50 minutes"},
      {0, 7200, clear, "from the beginning again"},
      {-1, 360, invalid, "negative position"},
      {kNaN, 360, invalid, "position not a number"},
      {100, kNaN, invalid, "no duration yet"},
      {100, kInf, invalid, "a live stream"},
      {100, 0, invalid, "zero duration"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lzsite::JudgePosition(c.position, c.duration), c.verdict) << c.why;
  // The seconds left count where the share does not: 80 % of a 100 s video
  // leaves 20 s.
  lzsite::ResumeRules shortVideos;
  // Lowering the minimum duration lets a 100 s video be judged at all. At 80 s it is 80 % through
  // but only 20 s remain, so it clears. At 60 s, 40 s remain, so it keeps.
  shortVideos.minDuration = 60;
  EXPECT_EQ(lzsite::JudgePosition(80, 100, shortVideos), PositionVerdict::kClear);
  EXPECT_EQ(lzsite::JudgePosition(60, 100, shortVideos), PositionVerdict::kKeep);
}

TEST(ResumeRules, ClockText) {
  const std::pair<double, const char*> cases[] = {
      {0, "00:00"},       {200, "03:20"},      {200.9, "03:20"},     {754, "12:34"},
      {3599.9, "59:59"},  {3600, "1:00:00"},   {3723, "1:02:03"},    {36000, "10:00:00"},
      {kNaN, "00:00"},    {-5, "00:00"},
  };
  // Seconds are truncated, so 200.9 shows as 03:20. Hours appear only from 3600 on and are not
  // zero-padded (1:02:03), while minutes and seconds are. NaN and negatives both show 00:00.
  for (const auto& [seconds, text] : cases) EXPECT_EQ(lzsite::ClockText(seconds), text) << seconds;
}

TEST(ResumeKeys, TorrentFilesAndAddresses) {
  const std::string hash = "0123456789ABCDEF0123456789abcdef01234567";
  // The 40-character hash is lower-cased in the key and the file index follows a slash. Index 2
  // and index 3 of the same torrent therefore never share a position.
  EXPECT_EQ(lzsite::TorrentPositionKey(hash, 2), "t:0123456789abcdef0123456789abcdef01234567/2");
  EXPECT_NE(lzsite::TorrentPositionKey(hash, 2), lzsite::TorrentPositionKey(hash, 3));
  // A negative file index or a hash that is not 40 hex characters yields an empty key, as does an
  // empty address.
  EXPECT_EQ(lzsite::TorrentPositionKey(hash, -1), "");
  EXPECT_EQ(lzsite::TorrentPositionKey("xyz", 0), "");
  EXPECT_EQ(lzsite::AddressPositionKey("http://a/b.mp4"), "u:http://a/b.mp4");
  EXPECT_EQ(lzsite::AddressPositionKey(""), "");
}

TEST(ResumeKeys, AddressesAreNormalisedAndLongOnesHashed) {
  const std::pair<std::string, std::string> cases[] = {
      {" HTTP://Example.COM:8080/Path/A.mp4?X=1#t=5\n", "u:http://example.com:8080/Path/A.mp4?X=1"},
      {"http://User:PW@Host.Example/x.mp4", "u:http://User:PW@host.example/x.mp4"},
      {"Ftp://HOST", "u:ftp://host"},
      {"/media/Demo.mp4", "u:/media/Demo.mp4"},
      {"#t=5", ""},
      {"   ", ""},
  };
  // Surrounding whitespace is trimmed, the scheme and host are lower-cased, and the fragment is
  // dropped. User info, path and query keep their case. An address that is only a fragment or only
  // spaces gives an empty key.
  for (const auto& [address, key] : cases) EXPECT_EQ(lzsite::AddressPositionKey(address), key) << address;
  // Past 512 bytes the key is the address's SHA-256: short, and the same for the same video.
  const std::string longAddress = "http://example.com/" + std::string(600, 'a') + ".mp4";
  // 19 + 600 + 4 = 623 bytes is past 512, so the key is "u:sha256:" plus 64 hex digits. The hash
  // is taken after normalising, which is why the upper-case, fragment-carrying variant maps to the
  // same key.
  const std::string key = lzsite::AddressPositionKey(longAddress);
  EXPECT_EQ(key.size(), std::string("u:sha256:").size() + 64);
  EXPECT_EQ(key.rfind("u:sha256:", 0), 0u);
  EXPECT_EQ(lzsite::AddressPositionKey("HTTP://EXAMPLE.com/" + std::string(600, 'a') + ".mp4#t=1"), key);
  EXPECT_NE(lzsite::AddressPositionKey("http://example.com/" + std::string(600, 'b') + ".mp4"), key);
  // An address of kMaxAddressBytes or more gets no key at all, rather than a hashed one.
  EXPECT_EQ(lzsite::AddressPositionKey("http://example.com/" + std::string(lzsite::kMaxAddressBytes, 'a')), "");
}

// Writes counted through the store's write seam; each one also puts the
// file in place, as the store's own would.
struct CountingWrites {
  // Held by shared_ptr so the write lambda's copy, which outlives this call inside the options,
  // counts into the same integer the test reads.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  lzsite::PositionStoreOptions Options(std::chrono::milliseconds interval, std::size_t capacity = 1000) const {
    lzsite::PositionStoreOptions o;
    o.capacity = capacity;
    o.writeInterval = interval;
    // The third parameter is not written to, and the lambda returns true, so this seam never
    // reports a write error.
    o.write = [count = count](const fs::path& file, const std::string& text, std::string*) {
      ++*count;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
      return true;
    };
    return o;
  }
};

TEST(PlayPositionStore, ABurstOfReportsWithLongAddressesIsAFewSmallWrites) {
  TempDir dir;
  CountingWrites writes;
  // Each address is about 8 KB, so only hashed keys keep the file small.
  auto address = [](int i) { return "http://example.com/" + std::to_string(i) + "/" + std::string(8000, 'x'); };
  {
    // An interval longer than the test: the first report is written at once,
    // the other 1,199 when the store is done.
    PlayPositionStore store(dir.File(), writes.Options(std::chrono::hours(1)));
    for (int i = 0; i < 1200; ++i)
      EXPECT_EQ(store.Report(lzsite::AddressPositionKey(address(i)), 200 + i, 3600), PositionVerdict::kKeep);
    // Exactly one write so far: the first report, made at once because no interval had started.
    EXPECT_EQ(writes.count->load(), 1);
    EXPECT_EQ(store.Size(), 1000u);  // the least recently updated went
  }
  // Destroying the store writes the pending changes once more, making two in all.
  EXPECT_EQ(writes.count->load(), 2);
  // 1000 entries with 73-character hashed keys stay under 150 KB; the raw 8 KB addresses would
  // not.
  EXPECT_LT(fs::file_size(dir.File()), 150u * 1024);
  PlayPositionStore restarted(dir.File());
  EXPECT_EQ(restarted.Size(), 1000u);
  // Reports 0 through 199 were the oldest and were evicted when the bound of 1000 was passed. The
  // newest, 1199, was reported at 200 + 1199 = 1399.
  EXPECT_FALSE(restarted.ResumeAt(lzsite::AddressPositionKey(address(199))));
  ASSERT_TRUE(restarted.ResumeAt(lzsite::AddressPositionKey(address(1199))));
  EXPECT_EQ(restarted.ResumeAt(lzsite::AddressPositionKey(address(1199)))->position, 1399);
}

TEST(PlayPositionStore, ChangesWithinTheIntervalAreWrittenWhenItIsUp) {
  TempDir dir;
  CountingWrites writes;
  PlayPositionStore store(dir.File(), writes.Options(std::chrono::milliseconds(50)));
  store.Report("u:http://a/1.mp4", 200, 3600);
  store.Report("u:http://a/2.mp4", 300, 3600);
  store.Report("u:http://a/3.mp4", 400, 3600);
  // The first went at once; the others once the interval is up, with no
  // report or flush to start it (together, unless the reports themselves
  // were an interval apart).
  auto written = [&] { return PlayPositionStore(dir.File()).ResumeAt("u:http://a/3.mp4").has_value(); };
  // Polls every 5 ms for up to about 10 s.
  for (int i = 0; i < 2000 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(written());
  const int count = writes.count->load();
  EXPECT_GE(count, 2);
  EXPECT_LE(count, 3);
  store.Flush();  // nothing left to write
  EXPECT_EQ(writes.count->load(), count);
}

TEST(PlayPositionStore, FilesOfEarlierKeysAreReadAsTodaysKeys) {
  TempDir dir;
  fs::create_directories(dir.File().parent_path());
  const std::string longAddress = "http://example.com/" + std::string(2000, 'a') + ".mp4";
  // A raw, unhashed long address and a key with upper case and a fragment, as a file of older keys
  // would hold them. The store must re-normalise both when reading.
  std::ofstream(dir.File()) << nlohmann::json{
      {"version", 1},
      {"positions",
       {{{"key", "u:" + longAddress}, {"position", 200}, {"duration", 3600}},
        {{"key", "u:HTTP://Example.com/b.mp4#t=3"}, {"position", 300}, {"duration", 3600}},
        {{"key", "t:0123456789abcdef0123456789abcdef01234567/2"}, {"position", 400}, {"duration", 3600}}}}}
                                   .dump();
  PlayPositionStore store(dir.File());
  EXPECT_EQ(store.Size(), 3u);
  ASSERT_TRUE(store.ResumeAt(lzsite::AddressPositionKey(longAddress)));
  EXPECT_EQ(store.ResumeAt(lzsite::AddressPositionKey(longAddress))->position, 200);
  ASSERT_TRUE(store.ResumeAt(lzsite::AddressPositionKey("http://example.com/b.mp4")));
  EXPECT_TRUE(store.ResumeAt(lzsite::TorrentPositionKey("0123456789abcdef0123456789abcdef01234567", 2)));
}

TEST(PlayPositionStore, PositionsOutliveARestartAndClearedOnesStayCleared) {
  TempDir dir;
  // A non-ASCII address must survive the file as UTF-8.
  const std::string film = lzsite::AddressPositionKey("http://example.com/电影.mkv");
  const std::string episode = lzsite::TorrentPositionKey("0123456789abcdef0123456789abcdef01234567", 4);
  {
    PlayPositionStore store(dir.File());
    EXPECT_FALSE(store.ResumeAt(film));
    EXPECT_EQ(store.Report(film, 200, 360), PositionVerdict::kKeep);
    EXPECT_EQ(store.Report(episode, 1500.5, 2700), PositionVerdict::kKeep);
    EXPECT_EQ(store.Report(episode, 1600.25, 2700), PositionVerdict::kKeep);  // the newest counts
    EXPECT_EQ(store.Report(lzsite::AddressPositionKey("http://a/short.mp4"), 60, 120), PositionVerdict::kClear);
    EXPECT_EQ(store.Report(film, kNaN, 360), PositionVerdict::kInvalid);  // changes nothing
    // The bytes 0xFF 0xFE are not valid UTF-8, so the key cannot be stored as JSON text and the
    // report is refused.
    EXPECT_EQ(store.Report("u:\xff\xfe", 200, 360), PositionVerdict::kInvalid);  // no text the file can hold
    EXPECT_EQ(store.WriteError(), "");
  }
  {
    PlayPositionStore restarted(dir.File());
    // Two entries survive, the film and the episode. The 120 s clip was cleared as too short, and
    // the NaN report left the film at 200.
    EXPECT_EQ(restarted.Size(), 2u);
    ASSERT_TRUE(restarted.ResumeAt(film));
    EXPECT_EQ(restarted.ResumeAt(film)->position, 200);
    EXPECT_EQ(restarted.ResumeAt(film)->duration, 360);
    ASSERT_TRUE(restarted.ResumeAt(episode));
    EXPECT_EQ(restarted.ResumeAt(episode)->position, 1600.25);
    // Watched to the end, and started over: both clear.
    EXPECT_EQ(restarted.Report(film, 350, 360), PositionVerdict::kClear);
    EXPECT_EQ(restarted.Report(episode, 3, 2700), PositionVerdict::kClear);
    EXPECT_FALSE(restarted.ResumeAt(film));
  }
  PlayPositionStore again(dir.File());
  EXPECT_EQ(again.Size(), 0u);
  // Nothing but the file itself is left beside it.
  int files = 0;
  // Counts the entries in the data folder; a second entry would be a left-over temporary or backup
  // file from the writes.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.File().parent_path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(PlayPositionStore, KeepsTheNewestEntriesOnly) {
  TempDir dir;
  auto key = [](int i) { return lzsite::AddressPositionKey("http://example.com/" + std::to_string(i) + ".mp4"); };
  {
    PlayPositionStore store(dir.File(), 3);
    // With a bound of 3, reports 0 to 4 leave 2, 3 and 4, oldest first.
    for (int i = 0; i < 5; ++i) store.Report(key(i), 100 + i, 600);
    EXPECT_EQ(store.Size(), 3u);
    // Playing 2 again makes it the newest: 3 is the oldest now.
    store.Report(key(2), 150, 600);
    // Reporting 2 again moved it last (3, 4, 2), so adding 5 evicts 3 and leaves 4, 2, 5.
    store.Report(key(5), 105, 600);
  }
  PlayPositionStore restarted(dir.File(), 3);
  EXPECT_EQ(restarted.Size(), 3u);
  for (int i : {0, 1, 3}) EXPECT_FALSE(restarted.ResumeAt(key(i))) << i;
  for (int i : {2, 4, 5}) EXPECT_TRUE(restarted.ResumeAt(key(i))) << i;
  // A file written with a larger bound is cut to the smaller one, newest kept.
  PlayPositionStore smaller(dir.File(), 1);
  EXPECT_EQ(smaller.Size(), 1u);
  EXPECT_TRUE(smaller.ResumeAt(key(5)));
}

TEST(PlayPositionStore, AFileItCannotReadCountsAsEmptyAndIsReplaced) {
  // Empty, non-JSON, truncated JSON, a non-array positions field, a non-string key, a string
  // position, a top-level array, and bytes with a NUL. Each must load as an empty store.
  const std::string contents[] = {
      "",
      "not json at all",
      "{\"version\":1,\"positions\":[{\"key\":\"u:http://a/b.mp4\",\"position\":200,",
      "{\"version\":1,\"positions\":5}",
      "{\"version\":1,\"positions\":[{\"key\":7,\"position\":200,\"duration\":360}]}",
      "{\"version\":1,\"positions\":[{\"key\":\"u:x\",\"position\":\"200\",\"duration\":360}]}",
      "[1,2,3]",
      std::string("\x00\xff\xfe binary", 10),
  };
  for (const std::string& text : contents) {
    SCOPED_TRACE(text);
    TempDir dir;
    fs::create_directories(dir.File().parent_path());
    std::ofstream(dir.File(), std::ios::binary) << text;
    PlayPositionStore store(dir.File());
    EXPECT_EQ(store.Size(), 0u);
    // The report must overwrite the unreadable file, which the fresh store on the next line then
    // reads back.
    EXPECT_EQ(store.Report("u:http://a/b.mp4", 200, 360), PositionVerdict::kKeep);
    EXPECT_TRUE(PlayPositionStore(dir.File()).ResumeAt("u:http://a/b.mp4"));
  }
  // Entries the rules no longer resume are dropped as the file is read.
  TempDir dir;
  fs::create_directories(dir.File().parent_path());
  // u:a, at 100 of 120 s, is under the five-minute minimum, so only u:b loads.
  std::ofstream(dir.File()) << R"({"version":1,"positions":[{"key":"u:a","position":100,"duration":120},
      {"key":"u:b","position":200,"duration":360}]})";
  PlayPositionStore store(dir.File());
  EXPECT_EQ(store.Size(), 1u);
  EXPECT_TRUE(store.ResumeAt("u:b"));
}

TEST(PlayPositionStore, AFolderItCannotWriteLeavesPositionsInMemory) {
  TempDir dir;
  // A plain file named "data" stops the store from creating its folder.
  std::ofstream(dir.Path() / "data") << "a file where the folder should be";
  PlayPositionStore store(dir.File());
  // The report is still kept in memory; only the write fails, and the failure is exposed through
  // WriteError.
  EXPECT_EQ(store.Report("u:http://a/b.mp4", 200, 360), PositionVerdict::kKeep);
  EXPECT_NE(store.WriteError(), "");
  EXPECT_TRUE(store.ResumeAt("u:http://a/b.mp4"));
}

TEST(PlayPositionRoutes, ThePageReportsAndAsksWhereToStart) {
  TempDir dir;
  lzsite::SiteServer server;
  lzsite::RegisterPositionRoutes(server, std::make_shared<PlayPositionStore>(dir.File()));
  // The port is taken before listening, so the client knows where to connect; listen_after_bind
  // then blocks on its own thread.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  // The address carries a space, "?" and "&", so it is percent-encoded to reach the route as one u
  // value.
  const std::string film = "/play/position?u=" + httplib::detail::encode_query_param("http://example.com/a b.mp4?x=1&y=2");
  const std::string torrent = "/play/position?t=0123456789ABCDEF0123456789abcdef01234567&f=3";
  auto get = [&](const std::string& target) {
    auto r = client.Get(target.c_str());
    // Parsing with exceptions off turns a non-JSON body into a discarded value instead of
    // throwing. A failed request gives status 0.
    return r ? std::make_pair(r->status, nlohmann::json::parse(r->body, nullptr, false)) : std::make_pair(0, nlohmann::json());
  };
  auto post = [&](const std::string& target) {
    auto r = client.Post(target.c_str(), "", "text/plain");
    return r ? std::make_pair(r->status, nlohmann::json::parse(r->body, nullptr, false)) : std::make_pair(0, nlohmann::json());
  };

  // A video with no stored position starts at 0, and no notice field is sent.
  EXPECT_EQ(get(film).second, nlohmann::json({{"start", 0}}));
  auto kept = post(film + "&position=200.4&duration=360");
  EXPECT_EQ(kept.first, 200);
  EXPECT_EQ(kept.second.value("kept", false), true);
  auto asked = get(film);
  EXPECT_EQ(asked.second.value("start", 0.0), 200.4);
  // The notice uses the truncated clock text, so 200.4 s reads 03:20.
  EXPECT_EQ(asked.second.value("notice", ""), "从 03:20 继续播放");

  // Posted with an upper-case hash, read back below with a lower-case one: both normalise to the
  // same torrent key. 4000 s is 1 h 6 min 40 s.
  EXPECT_EQ(post(torrent + "&position=4000&duration=5400").second.value("kept", false), true);
  EXPECT_EQ(get("/play/position?t=0123456789abcdef0123456789abcdef01234567&f=3").second.value("notice", ""),
            "从 1:06:40 继续播放");
  // File 2 of the same torrent has its own key, so it starts at 0.
  EXPECT_EQ(get("/play/position?t=0123456789abcdef0123456789abcdef01234567&f=2").second.value("start", -1.0), 0);

  // Watched to the end: the next time starts from the beginning.
  EXPECT_EQ(post(film + "&position=350&duration=360").second.value("kept", true), false);
  EXPECT_EQ(get(film).second.value("start", -1.0), 0);

  // Bad requests say what is wrong.
  for (const std::string& bad : {std::string("/play/position?position=200&duration=360"),
                                 std::string("/play/position?t=xyz&f=1&position=200&duration=360"),
                                 film + "&position=abc&duration=360", film + "&position=200",
                                 film + "&position=200&duration=inf"}) {
    auto r = post(bad);
    EXPECT_EQ(r.first, 400) << bad;
    EXPECT_FALSE(r.second.value("error", "").empty()) << bad;
  }
  // An address over 8 KB is no video's: refused (by the route, or before it
  // by the server's own bound on a request), not kept.
  auto r = client.Post("/play/position", "u=http://a/" + std::string(9000, 'x') + "&position=200&duration=360",
                       "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_GE(r->status, 400);
  EXPECT_LT(r->status, 500);
  server.stop();
  thread.join();
}

// The tracks chosen for a video are kept whatever its position (a short clip
// has no position worth keeping), outlive a restart, and a later choice of
// one kind keeps the other; the last sound language is the box's, not a video's.
TEST(PlayTrackChoices, KeptPerVideoThroughTheRoutesAndARestart) {
  TempDir dir;
  const std::string torrent = "/play/tracks?t=0123456789abcdef0123456789abcdef01234567&f=3";
  const std::string other = "/play/tracks?u=" + httplib::detail::encode_query_param("http://example.com/短片.mkv");
  {
    lzsite::SiteServer server;
    lzsite::RegisterPositionRoutes(server, std::make_shared<PlayPositionStore>(dir.File()));
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    auto call = [&](bool isPost, const std::string& target) {
      auto r = isPost ? client.Post(target.c_str(), "", "text/plain") : client.Get(target.c_str());
      return r ? std::make_pair(r->status, nlohmann::json::parse(r->body, nullptr, false))
               : std::make_pair(0, nlohmann::json());
    };
    // Before any choice, the reply carries an empty subtitle, audio -1 and no language.
    EXPECT_EQ(call(false, torrent).second, nlohmann::json({{"subtitle", ""}, {"audio", -1}, {"audioLang", ""}}));
    EXPECT_EQ(call(true, torrent + "&subtitle=t0123-3-s4").first, 200);
    // The audio choice is posted separately from the subtitle; the read-back below shows the
    // earlier subtitle was not overwritten.
    EXPECT_EQ(call(true, torrent + "&audio=2&lang=en").first, 200);
    EXPECT_EQ(call(true, other + "&subtitle=off").first, 200);
    auto got = call(false, torrent).second;
    EXPECT_EQ(got.value("subtitle", ""), "t0123-3-s4");
    EXPECT_EQ(got.value("audio", -1), 2);
    EXPECT_EQ(call(false, other).second.value("subtitle", ""), "off");
    // This video chose only a subtitle, so its audio stays -1. The language "en" still comes back
    // because it is kept once for the store, not per video.
    EXPECT_EQ(call(false, other).second.value("audio", 0), -1);
    EXPECT_EQ(call(false, other).second.value("audioLang", ""), "en");
    // A non-numeric or negative audio index, a 300-character subtitle, and a request with no video
    // key are each refused with an error.
    for (const std::string& bad : {torrent + "&audio=x", torrent + "&audio=-1", torrent + "&subtitle=" + std::string(300, 'a'),
                                   std::string("/play/tracks?subtitle=off")}) {
      auto r = call(true, bad);
      EXPECT_EQ(r.first, 400) << bad;
      EXPECT_FALSE(r.second.value("error", "").empty()) << bad;
    }
    server.stop();
    thread.join();
  }
  PlayPositionStore restarted(dir.File());
  const auto t = restarted.TracksOf(lzsite::TorrentPositionKey("0123456789abcdef0123456789abcdef01234567", 3));
  EXPECT_EQ(t.subtitle, "t0123-3-s4");
  EXPECT_EQ(t.audio, 2);
  EXPECT_EQ(restarted.TracksOf(lzsite::AddressPositionKey("http://example.com/短片.mkv")).subtitle, "off");
  EXPECT_EQ(restarted.LastAudioLanguage(), "en");
  // Track choices and the language survive the restart, yet Size counts only positions, and none
  // were reported.
  EXPECT_EQ(restarted.Size(), 0u);  // no position came with them
}

}  // namespace
