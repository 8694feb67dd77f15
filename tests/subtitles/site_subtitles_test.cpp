// The site's /subs/ routes: lanzhoubox-site from the build, a torrent (video
// with an embedded ASS track, a GBK .chs.srt and an .eng.srt) seeded on
// loopback, and a loopback http server with a subtitle beside its video.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "stream/Seeder.h"
#include "support/FreePort.h"
#include "support/LoopbackHttpServer.h"
#include "text/Gbk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Turns UTF-8 test text into GBK bytes, so the site is handed GBK subtitles while the tests expect
// UTF-8 WebVTT back; characters GBK lacks are handled as lz::GbkUnmappable::Question directs.
std::string Gbk(const std::string& utf8) { return lz::GbkFromUtf8(utf8, lz::GbkUnmappable::Question); }

// Percent-encodes every byte that is not an ASCII letter or digit, so a whole magnet or URL, with
// its ?, & and =, travels as one u= query value; for example "a:b" becomes "a%3Ab".
std::string Encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[4];
    // Four bytes hold "%XX" and the terminating zero.
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += std::isalnum(c) ? std::string(1, char(c)) : std::string(buf);
  }
  return out;
}

// Two SubRip cues, at 1–2 s and 3–4.5 s; the WebVTT expected later drops the cue numbers and turns
// each comma before the milliseconds into a dot.
const std::string kChineseSrt =
    "1\n00:00:01,000 --> 00:00:02,000\n这是简体中文字幕的第一句话，我们一起来看电影吧。\n\n"
    "2\n00:00:03,000 --> 00:00:04,500\n第二句：今天晚上的月亮特别圆，大家都很开心。\n";

class SiteSubtitles : public ::testing::Test {
 protected:
  // Runs once for the whole suite: it writes the release folder, seeds it, starts the upstream
  // http server, then spawns the site and waits for it, so every test shares one site, one torrent
  // and one upstream.
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("lz_site_subs_" + std::to_string(::getpid()));
    fs::create_directories(dir / "seed" / "Film");
    // Cues at 2–3 s and 7–8 s: a window from 5 to 10 s holds only the second, which is why the
    // embedded-track tests expect one cue starting near 7.0.
    std::ofstream(dir / "embedded.srt") << "1\n00:00:02,000 --> 00:00:03,000\n内嵌的字幕\n\n"
                                           "2\n00:00:07,000 --> 00:00:08,000\n后面的字幕\n";
    // Needs ffmpeg with libx264 on the PATH; it muxes 10 s of test video, a sine tone and the
    // SubRip file, re-encoded as an ASS stream tagged chi, into the .mkv.
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=duration=10:size=160x120:rate=25 -f lavfi -i sine=duration=10 -i " +
        (dir / "embedded.srt").string() +
        " -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -g 25 -c:a aac -c:s ass -metadata:s:s:0 language=chi " +
        (dir / "seed" / "Film" / "Film.2020.1080p.mkv").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Binary mode so the GBK bytes reach the file unchanged; the .chs suffix is what the list test
    // expects to be labelled Simplified Chinese and made default.
    std::ofstream(dir / "seed" / "Film" / "Film.2020.1080p.chs.srt", std::ios::binary) << Gbk(kChineseSrt);
    std::ofstream(dir / "seed" / "Film" / "Film.2020.1080p.eng.srt") << "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
    seeder = new lz::stream::Seeder;
    seed = seeder->Seed((dir / "seed" / "Film").string(), 16 * 1024);
    ASSERT_EQ(seed.error, "");

    // An http server with a video and the subtitle beside it (sent as plain text, as servers do).
    upstream = new lz::LoopbackServer([](httplib::Server& server) {
      // The body is a single byte: only the address matters, since the site looks for subtitles
      // named after it.
      server.Get("/v/Clip.mp4", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "video/mp4"); });
      server.Get("/v/Clip.srt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Gbk(kChineseSrt), "text/plain");
      });
      // The release's folder, read with ranges as a file server serves it.
      server.set_file_extension_and_mimetype_mapping("mkv", "video/x-matroska");
      // The mounted folder is served with byte ranges, so the site can read the embedded track out
      // of the .mkv over http.
      server.set_mount_point("/films", (dir / "seed" / "Film").string());
      // Answers 200 with an html page; SubtitleBesideAnHttpVideo expects this not to be listed as
      // a subtitle.
      server.Get("/v/Clip.ass", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>not here</html>", "text/html");  // a "soft 404" page
      });
    });

    port = lz::test::FreeLoopbackPort();
    // LZ_BINARY_DIR comes from the build, so the test runs the site program that was just built.
    const std::string program = std::string(LZ_BINARY_DIR) + "/site/lanzhoubox-site";
    std::vector<std::string> args = {program, "--port", std::to_string(port), "--cache", (dir / "cache").string(),
                                     "--local-only"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Polls "/" every 10 ms, up to 3000 times (about 30 s); Get reports status 0 while nothing
    // answers.
    for (int i = 0; i < 3000 && Get("/").status != 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The site is stopped and reaped before the upstream and seeder it reads from are deleted, and
  // only then is the temporary folder removed.
  static void TearDownTestSuite() {
    if (pid) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    delete upstream;
    delete seeder;
    fs::remove_all(dir);
  }

  // Stays at status 0 with empty strings when the request gets no answer.
  struct Reply {
    int status = 0;
    std::string body, type;
  };
  static Reply Get(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client c("127.0.0.1", port);
    // Long timeout: list and subtitle answers may wait on torrent metadata and pieces.
    c.set_read_timeout(std::chrono::seconds(90));
    auto r = c.Get(target, headers);
    if (!r) return {};
    return {r->status, r->body, r->get_header_value("Content-Type")};
  }

  static fs::path dir;
  static lz::stream::Seeder* seeder;
  static lz::stream::SeedResult seed;
  static lz::LoopbackServer* upstream;
  static int port;
  static pid_t pid;
};
fs::path SiteSubtitles::dir;
lz::stream::Seeder* SiteSubtitles::seeder = nullptr;
lz::stream::SeedResult SiteSubtitles::seed;
lz::LoopbackServer* SiteSubtitles::upstream = nullptr;
int SiteSubtitles::port = 0;
pid_t SiteSubtitles::pid = 0;

// Marks a request as coming from the site's own page; OtherSitesAndBadIdsAreRefused shows a
// cross-site marker or a foreign Origin gets 403 instead.
const httplib::Headers kOwnPage = {{"Sec-Fetch-Site", "same-origin"}};

TEST_F(SiteSubtitles, TorrentTracksListedChineseFirstAndServedAsWebVtt) {
  Reply list = Get("/subs/list?u=" + Encode(seed.magnet), kOwnPage);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.type, "application/json; charset=utf-8");
  json j = json::parse(list.body);
  EXPECT_EQ(j["pending"], false);
  const json& t = j["tracks"];
  // Three tracks: the GBK .chs file, the embedded ASS track and the .eng file, in that order.
  ASSERT_EQ(t.size(), 3u) << list.body;
  // The .chs file, the embedded Chinese track, then English.
  EXPECT_EQ(t[0]["label"], "简体中文");
  EXPECT_EQ(t[0]["lang"], "zh-Hans");
  EXPECT_EQ(t[0]["kind"], "file");
  EXPECT_EQ(t[0]["default"], true);
  EXPECT_EQ(t[1]["label"], "中文");
  EXPECT_EQ(t[1]["kind"], "embedded");
  EXPECT_EQ(t[1]["default"], false);
  EXPECT_EQ(t[2]["label"], "英文");
  EXPECT_EQ(t[2]["lang"], "en");

  Reply vtt = Get(t[0]["url"].get<std::string>(), kOwnPage);
  ASSERT_EQ(vtt.status, 200) << vtt.body;
  EXPECT_EQ(vtt.type, "text/vtt; charset=utf-8");
  // Cue numbers gone, dots before milliseconds, and a blank line after every cue, the last
  // included.
  EXPECT_EQ(vtt.body,
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n这是简体中文字幕的第一句话，我们一起来看电影吧。\n\n"
            "00:00:03.000 --> 00:00:04.500\n第二句：今天晚上的月亮特别圆，大家都很开心。\n\n");
  // From 2.5 to 10 s the 1–2 s cue falls outside, leaving only the one starting at 3.0.
  Reply window = Get(t[0]["cues"].get<std::string>() + "?from=2.5&to=10", kOwnPage);
  ASSERT_EQ(window.status, 200);
  json w = json::parse(window.body);
  ASSERT_EQ(w["cues"].size(), 1u);
  EXPECT_EQ(w["cues"][0]["start"], 3.0);

  // The embedded track, a window at a time, on the video's own timeline.
  Reply embedded = Get(t[1]["cues"].get<std::string>() + "?from=5&to=10", kOwnPage);
  ASSERT_EQ(embedded.status, 200) << embedded.body;
  json e = json::parse(embedded.body);
  ASSERT_EQ(e["cues"].size(), 1u) << embedded.body;
  EXPECT_EQ(e["cues"][0]["text"], "后面的字幕");
  // The embedded cue's time comes from the container, so it is matched within 0.05 s rather than
  // exactly.
  EXPECT_NEAR(e["cues"][0]["start"].get<double>(), 7.0, 0.05);
  Reply embeddedVtt = Get(t[1]["url"].get<std::string>(), kOwnPage);
  ASSERT_EQ(embeddedVtt.status, 200);
  EXPECT_NE(embeddedVtt.body.find("内嵌的字幕"), std::string::npos);
  EXPECT_NE(embeddedVtt.body.find("后面的字幕"), std::string::npos);
}

TEST_F(SiteSubtitles, SubtitleBesideAnHttpVideo) {
  const std::string video = upstream->Url("/v/Clip.mp4");
  Reply list = Get("/subs/list?u=" + Encode(video), kOwnPage);
  ASSERT_EQ(list.status, 200) << list.body;
  json j = json::parse(list.body);
  // Of Clip.srt and Clip.ass only the SubRip answer counts; the html answer is skipped.
  ASSERT_EQ(j["tracks"].size(), 1u) << list.body;  // the html answer for .ass is no subtitle
  EXPECT_EQ(j["tracks"][0]["label"], "Clip.srt");
  Reply vtt = Get(j["tracks"][0]["url"].get<std::string>(), kOwnPage);
  ASSERT_EQ(vtt.status, 200);
  EXPECT_NE(vtt.body.find("00:00:03.000 --> 00:00:04.500\n第二句"), std::string::npos) << vtt.body;
  // Never the site itself.
  Reply self = Get("/subs/list?u=" + Encode("http://127.0.0.1:" + std::to_string(port) + "/media/x.mp4"), kOwnPage);
  ASSERT_EQ(self.status, 200);
  EXPECT_EQ(json::parse(self.body)["tracks"].size(), 0u);
}

// A video at an http address: the track inside it is listed with the file
// beside it, labelled by its language tag, and read a window at a time.
TEST_F(SiteSubtitles, TracksInsideAnHttpVideoAreListedAndRead) {
  Reply list = Get("/subs/list?u=" + Encode(upstream->Url("/films/Film.2020.1080p.mkv")), kOwnPage);
  ASSERT_EQ(list.status, 200) << list.body;
  const json t = json::parse(list.body)["tracks"];
  // Here two tracks: the .chs file from the mounted folder and the embedded one.
  ASSERT_EQ(t.size(), 2u) << list.body;
  EXPECT_EQ(t[0]["label"], "简体中文");
  EXPECT_EQ(t[0]["kind"], "file");
  EXPECT_EQ(t[1]["label"], "中文");
  // The embedded track's lang is zh from its chi tag, while the torrent's .chs file was zh-Hans.
  EXPECT_EQ(t[1]["lang"], "zh");
  EXPECT_EQ(t[1]["kind"], "embedded");
  Reply window = Get(t[1]["cues"].get<std::string>() + "?from=5&to=10", kOwnPage);
  ASSERT_EQ(window.status, 200) << window.body;
  const json w = json::parse(window.body);
  ASSERT_EQ(w["cues"].size(), 1u) << window.body;
  EXPECT_EQ(w["cues"][0]["text"], "后面的字幕");
  EXPECT_NEAR(w["cues"][0]["start"].get<double>(), 7.0, 0.05);
  // An id of no address the site has seen is no track.
  EXPECT_EQ(Get("/subs/h0000000000000000-s2.json?from=0&to=5", kOwnPage).status, 404);
  EXPECT_EQ(Get("/subs/h0000000000000000-x2.json", kOwnPage).status, 404);
}

TEST_F(SiteSubtitles, AListOfManySubtitlesIsAnsweredAPageAtATime) {
  // A torrent of one video and 1,500 subtitle files.
  const fs::path pack = dir / "many" / "Pack";
  fs::create_directories(pack);
  fs::copy_file(dir / "seed" / "Film" / "Film.2020.1080p.mkv", pack / "video.mkv");
  // Names run sub10000 to sub11499; each file holds one cue whose text is its number.
  for (int i = 0; i < 1500; ++i)
    std::ofstream(pack / ("sub" + std::to_string(10000 + i) + ".srt")) << "1\n00:00:01,000 --> 00:00:02,000\n" << i << "\n";
  lz::stream::Seeder many;
  const lz::stream::SeedResult seeded = many.Seed(pack.string(), 16 * 1024);
  ASSERT_EQ(seeded.error, "");
  const std::string list = "/subs/list?u=" + Encode(seeded.magnet);
  auto page = [&](const std::string& query) {
    Reply r = Get(list + query, kOwnPage);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body) : json();
  };
  const json first = page("");
  ASSERT_TRUE(first.is_object());
  ASSERT_EQ(first["pending"], false);
  // 1,501 is the 1,500 files plus the embedded track; a request without limit gets 200 tracks.
  EXPECT_EQ(first["total"], 1501);  // the files and the embedded track
  EXPECT_EQ(first["offset"], 0);
  ASSERT_EQ(first["tracks"].size(), 200u);
  EXPECT_EQ(first["tracks"][0]["default"], true);
  EXPECT_EQ(first["tracks"][1]["default"], false);
  // At most 1,000 a page; the pages together are the whole list, each track once.
  std::set<std::string> ids;
  // Offsets 0 and 1000: the asked limit of 5000 is cut to 1000, so the pages hold 1000 and 501.
  for (std::size_t offset = 0; offset < 1501; offset += 1000) {
    const json p = page("&limit=5000&offset=" + std::to_string(offset));
    EXPECT_EQ(p["total"], 1501);
    EXPECT_EQ(p["tracks"].size(), std::min<std::size_t>(1000, 1501 - offset));
    for (const json& t : p["tracks"]) ids.insert(t["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 1501u);
  // An offset equal to the total gives an empty page.
  EXPECT_EQ(page("&offset=1501")["tracks"].size(), 0u);
  // Only the embedded track: what the page asks again for while the video's head comes in.
  const json embedded = page("&kind=embedded");
  EXPECT_EQ(embedded["total"], 1);
  ASSERT_EQ(embedded["tracks"].size(), 1u);
  EXPECT_EQ(embedded["tracks"][0]["kind"], "embedded");
  // The total counts the kind filter's matches, not the page: 1500 even with limit=1.
  EXPECT_EQ(page("&kind=file&limit=1")["total"], 1500);
}

TEST_F(SiteSubtitles, HostileSubtitleFilesAreCutOrRefused) {
  // A MicroDVD file of 400,000 cues (6 MB) and a 9 MB SubRip file beside a video.
  const fs::path pack = dir / "hostile" / "Pack";
  fs::create_directories(pack);
  fs::copy_file(dir / "seed" / "Film" / "Film.2020.1080p.mkv", pack / "video.mkv");
  {
    std::ofstream dense(pack / "dense.sub");
    // 400,000 MicroDVD lines, cue i spanning frames 2i to 2i+1.
    for (int i = 0; i < 400000; ++i) dense << "{" << 2 * i << "}{" << 2 * i + 1 << "}a\n";
    std::ofstream big(pack / "big.srt");
    // 9u << 20 is 9 MiB of one character, beyond the 8 MB limit the refusal below names.
    big << "1\n00:00:01,000 --> 00:00:02,000\n" << std::string(9u << 20, 'x') << "\n";
  }
  lz::stream::Seeder seeder;
  const lz::stream::SeedResult seeded = seeder.Seed(pack.string(), 64 * 1024);
  ASSERT_EQ(seeded.error, "");
  Reply list = Get("/subs/list?u=" + Encode(seeded.magnet) + "&kind=file", kOwnPage);
  ASSERT_EQ(list.status, 200) << list.body;
  const json tracks = json::parse(list.body)["tracks"];
  // With kind=file only dense.sub remains.
  ASSERT_EQ(tracks.size(), 1u) << list.body;  // the file too large to be a subtitle is not offered
  Reply vtt = Get(tracks[0]["url"].get<std::string>(), kOwnPage);
  ASSERT_EQ(vtt.status, 200) << vtt.body.substr(0, 200);
  std::size_t cues = 0;
  // Counts " --> " arrows; 20,001 is 20,000 cues plus the one carrying the note; ++at moves past
  // each match.
  for (std::size_t at = 0; (at = vtt.body.find(" --> ", at)) != std::string::npos; ++at) ++cues;
  EXPECT_EQ(cues, 20001u);  // the first 20,000 and the note where they stop
  EXPECT_NE(vtt.body.find("字幕条数太多（超过 20000 条），后面的字幕没有显示"), std::string::npos);
  // Asked for by its id all the same, the large file is refused with the reason.
  Reply files = Get("/stream/" + seeded.infoHash + "/files", kOwnPage);
  ASSERT_EQ(files.status, 200) << files.body;
  int big = -1;
  const json listed = json::parse(files.body);
  // The file's torrent index, taken from the engine's file list, since the list answer left it
  // out.
  for (const json& f : listed["files"])
    if (f["path"].get<std::string>().find("big.srt") != std::string::npos) big = f["index"].get<int>();
  ASSERT_GE(big, 0) << files.body;
  // A torrent track id is t, the info hash, a dash and the file index; asked for directly, it gets
  // 422 with the size reason as body.
  Reply refused = Get("/subs/t" + seeded.infoHash + "-" + std::to_string(big) + ".vtt", kOwnPage);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, "字幕文件太大（超过 8 MB）");
}

TEST_F(SiteSubtitles, OtherSitesAndBadIdsAreRefused) {
  // A cross-site marker or a foreign Origin is refused for the list and for a track alike.
  EXPECT_EQ(Get("/subs/list?u=" + Encode(seed.magnet), {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(Get("/subs/list?u=" + Encode(seed.magnet), {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(Get("/subs/t" + seed.infoHash + "-0.vtt", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(Get("/subs/nothing.vtt", kOwnPage).status, 404);
  EXPECT_EQ(Get("/subs/h0000000000000000.vtt", kOwnPage).status, 404);
  // No u parameter at all is a bad request.
  EXPECT_EQ(Get("/subs/list", kOwnPage).status, 400);
}

}  // namespace
