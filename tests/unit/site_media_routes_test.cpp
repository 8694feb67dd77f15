// The site's media routes over HTTP against lanzhoubox-site from the build:
// the probe answers a plan as JSON for an address on a loopback server, the
// HLS routes serve a playlist, an init segment and segments made from it,
// the page assets (hls.js and its licence, the player's script) are served
// from the program, and every route that opens a file or starts a pipeline
// is refused to other sites.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/LoopbackHttpServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Clips made once with the ffmpeg program, served (with Range) by a server
// of the test's own; and the site program.
class SiteMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = fs::temp_directory_path() / ("lz-site-media-" + std::to_string(::getpid()));
    fs::create_directories(s_dir / "clips");
    const std::string in =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
        "-f lavfi -i testsrc=size=320x240:rate=24:duration=10 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -g 48 -pix_fmt yuv420p ";
    const std::string script = "cd '" + (s_dir / "clips").string() + "' && " + in +
                               "-c:v libx264 -preset veryfast -c:a ac3 h264_ac3.mkv && " + in +
                               "-c:v libx264 -preset veryfast -c:a aac h264_aac.mp4 && " + in +
                               "-c:v libx264 -preset veryfast -c:a aac h264_aac.ts && " + in +
                               "-c:v libx264 -preset veryfast -c:a ac3 -movflags +faststart h264_ac3.mp4";
    s_made = std::system(script.c_str()) == 0;
    std::ofstream(s_dir / "clips" / "junk.mkv", std::ios::binary) << std::string(100000, 'j');
    // An AVI whose headers claim 2^31 seconds (one frame a second, 2^31 frames):
    // an index as long as that does not fit in a media worker.
    const std::string avi = "cd '" + (s_dir / "clips").string() +
                            "' && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                            "-i testsrc=size=64x48:rate=10:duration=1 -c:v mjpeg small.avi";
    if (s_made && std::system(avi.c_str()) == 0) {
      std::string bytes = Slurp(s_dir / "clips" / "small.avi");
      auto le32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char(v >> (8 * i));
      };
      const std::size_t avih = bytes.find("avih"), strh = bytes.find("strh");
      le32(avih + 8, 1000000);
      le32(avih + 24, 0x80000000u);
      le32(strh + 28, 1);
      le32(strh + 32, 1);
      le32(strh + 40, 0x80000000u);
      std::ofstream(s_dir / "clips" / "long.avi", std::ios::binary) << bytes;
    }
    std::ofstream(s_dir / "clips" / "page.html") << "<html>not a video</html>";
    // Partial downloads as a client preallocates them: the last 40 % zeros.
    if (s_made) {
      for (const char* name : {"h264_ac3.mkv", "h264_aac.ts", "h264_ac3.mp4"}) {
        std::string bytes = Slurp(s_dir / "clips" / name);
        std::fill(bytes.begin() + std::ptrdiff_t(bytes.size() * 6 / 10), bytes.end(), '\0');
        std::ofstream(s_dir / "clips" / ("partial_" + std::string(name)), std::ios::binary) << bytes;
      }
    }

    s_files = new lz::LoopbackServer([](httplib::Server& files) {
      // Typed as a well-configured server types them (the library says text/plain).
      files.set_file_extension_and_mimetype_mapping("mkv", "video/x-matroska");
      files.set_file_extension_and_mimetype_mapping("avi", "video/x-msvideo");
      files.set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
      files.set_file_extension_and_mimetype_mapping("ts", "video/mp2t");
      files.set_file_extension_and_mimetype_mapping("mpd", "application/dash+xml");
      files.set_file_extension_and_mimetype_mapping("live", "application/x-mpegURL");
      files.set_file_extension_and_mimetype_mapping("txt", "text/plain");
      files.set_mount_point("/clips", (s_dir / "clips").string());
    });

    s_port = lz::test::FreeLoopbackPort();
    const std::string program = std::string(LZ_BINARY_DIR) + "/site/lanzhoubox-site";
    // The site and its media workers under an address-space limit: a memory
    // bomb among the files ends soon and cannot take the machine down.
    std::vector<std::string> args = {"/usr/bin/prlimit", "--as=4294967296", "--", program,
                                     "--port", std::to_string(s_port), "--cache", (s_dir / "cache").string(),
                                     "--local-only", "--media-memory-mb", "512"};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow needs terabytes of address space; the workers'
    // own allocator limit (--media-memory-mb) still holds.
    args.erase(args.begin(), args.begin() + 3);
#endif
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&s_pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) s_pid = 0;
    for (int i = 0; s_pid && i < 3000 && !Get("/bb1.html"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static void TearDownTestSuite() {
    if (s_pid) {
      ::kill(s_pid, SIGTERM);
      ::waitpid(s_pid, nullptr, 0);
    }
    delete s_files;
    fs::remove_all(s_dir);
  }

  static std::string Clip(const std::string& name) {
    return s_files->Url("/clips/" + name);
  }
  static httplib::Result Get(const std::string& path, const httplib::Headers& extra = {}) {
    httplib::Client c("127.0.0.1", s_port);
    c.set_read_timeout(120, 0);
    return c.Get(path, extra);
  }
  static std::string ProbePath(const std::string& address) {
    return "/play/probe?u=" + httplib::detail::encode_query_param(address);
  }

  static fs::path s_dir;
  static bool s_made;
  static lz::LoopbackServer* s_files;
  static int s_port;
  static pid_t s_pid;
};
fs::path SiteMedia::s_dir;
bool SiteMedia::s_made = false;
lz::LoopbackServer* SiteMedia::s_files = nullptr;
int SiteMedia::s_port = 0;
pid_t SiteMedia::s_pid = 0;

TEST_F(SiteMedia, ProbeAnswersThePlanAsJson) {
  ASSERT_TRUE(s_made);
  struct Case {
    std::string file;
    int status;
    std::string plan;  // empty: no plan, an error
    std::string statusLine;
  };
  const Case cases[] = {
      {"h264_ac3.mkv", 200, "audio", "正在转码音频 (AC-3 → Opus)"},
      {"h264_aac.mp4", 200, "direct", ""},
      {"junk.mkv", 200, "unplayable", "无法播放"},
      {"page.html", 403, "", ""},    // no media: refused as the relay refuses it
      {"missing.mkv", 502, "", ""},  // the upstream answers 404
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = Get(ProbePath(Clip(c.file)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const json j = json::parse(r->body, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r->body;
    if (c.plan.empty()) {
      EXPECT_FALSE(j.value("error", "").empty()) << r->body;
      EXPECT_FALSE(j.contains("plan")) << r->body;
      continue;
    }
    EXPECT_EQ(j.value("plan", ""), c.plan) << r->body;
    if (!c.statusLine.empty()) EXPECT_EQ(j.value("status", ""), c.statusLine) << r->body;
    if (c.plan == "direct" || c.plan == "unplayable") {
      EXPECT_EQ(j.value("hls", "x"), "") << r->body;
    } else {
      EXPECT_EQ(j.value("hls", ""), "/hls/" + j.value("id", "") + "/index.m3u8") << r->body;
      EXPECT_TRUE(j.value("audio", false));
      EXPECT_EQ(j.value("width", 0), 320);
      EXPECT_NEAR(j.value("duration", 0.0), 10.0, 0.2);
      ASSERT_EQ(j["streams"].size(), 2u);
      EXPECT_EQ(j["streams"][1].value("codec", ""), "ac3");
    }
    if (c.plan == "unplayable") EXPECT_FALSE(j.value("reason", "").empty()) << r->body;
  }
  // The same file is the same entry: asked again, the same id.
  const json a = json::parse(Get(ProbePath(Clip("h264_ac3.mkv")))->body);
  const json b = json::parse(Get(ProbePath(Clip("h264_ac3.mkv")))->body);
  EXPECT_EQ(a.value("id", "a"), b.value("id", "b"));
}

TEST_F(SiteMedia, HlsRoutesServeThePlaylistInitAndSegments) {
  ASSERT_TRUE(s_made);
  const json probe = json::parse(Get(ProbePath(Clip("h264_ac3.mkv")))->body);
  const std::string base = "/hls/" + probe.value("id", "") + "/";
  auto playlist = Get(base + "index.m3u8");
  ASSERT_TRUE(playlist);
  ASSERT_EQ(playlist->status, 200) << playlist->body;
  EXPECT_EQ(playlist->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_NE(playlist->body.find("#EXT-X-MAP:URI=\"init.mp4\""), std::string::npos) << playlist->body;
  EXPECT_NE(playlist->body.find("#EXT-X-ENDLIST"), std::string::npos) << playlist->body;
  int segments = 0;
  double total = 0;
  std::istringstream lines(playlist->body);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#EXTINF:", 0) == 0) total += std::atof(line.c_str() + 8);
    if (line.size() > 4 && line.substr(line.size() - 4) == ".m4s") {
      EXPECT_EQ(line, std::to_string(segments) + ".m4s");
      ++segments;
    }
  }
  EXPECT_GE(segments, 2);
  EXPECT_NEAR(total, 10.0, 0.5);

  auto init = Get(base + "init.mp4");
  ASSERT_TRUE(init);
  ASSERT_EQ(init->status, 200);
  EXPECT_EQ(init->body.substr(4, 4), "ftyp");
  EXPECT_NE(init->body.find("Opus"), std::string::npos) << "the sound is Opus now";
  EXPECT_EQ(init->body.find("ac-3"), std::string::npos);
  // The last segment first (a seek), then the first.
  for (int n : {segments - 1, 0}) {
    auto seg = Get(base + std::to_string(n) + ".m4s");
    ASSERT_TRUE(seg);
    ASSERT_EQ(seg->status, 200) << n;
    EXPECT_NE(seg->body.find("moof"), std::string::npos) << n;
    EXPECT_NE(seg->body.find("mdat"), std::string::npos) << n;
  }
  EXPECT_EQ(Get(base + std::to_string(segments) + ".m4s")->status, 404);
  EXPECT_EQ(Get("/hls/0123456789abcdef/index.m3u8")->status, 404);
  // A direct file has no HLS output.
  const json direct = json::parse(Get(ProbePath(Clip("h264_aac.mp4")))->body);
  EXPECT_EQ(Get("/hls/" + direct.value("id", "") + "/index.m3u8")->status, 404);
}

// An HLS playlist copied as the link is told by its bytes and answered as a
// playlist for the page to play through the relay (the media worker, which
// refuses playlists, never sees it); a DASH manifest is refused plainly.
// The relay passes the playlist and its segments on as media, never as a
// document of the site, and never reads the site itself or a local file.
TEST_F(SiteMedia, PlaylistsAreAnsweredAsPlaylistsAndRelayedAsMedia) {
  ASSERT_TRUE(s_made);
  const fs::path dir = s_dir / "clips" / "hls";
  fs::create_directories(dir);
  const std::string make = "cd '" + dir.string() +
                           "' && ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
                           "-f lavfi -i testsrc=size=320x240:rate=24:duration=6 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -g 48 -pix_fmt yuv420p "
                           "-c:v libx264 -preset veryfast -c:a aac -f hls -hls_time 2 -hls_list_size 0 "
                           "-hls_segment_filename 'seg%d.ts' vod.m3u8";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string vod = Slurp(dir / "vod.m3u8");
  ASSERT_NE(vod.find("#EXT-X-ENDLIST"), std::string::npos);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fs::exists(dir / ("seg" + std::to_string(i) + ".ts"))) << vod;
  // The same segments as a live window: no end tag.
  std::string live = vod.substr(0, vod.find("#EXT-X-ENDLIST"));
  std::ofstream(dir / "live.m3u8") << live;
  // A playlist under a name that says nothing, typed as a playlist: told by its bytes.
  std::ofstream(dir / "channel.live") << live;
  std::ofstream(dir / "stream.mpd") << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                                       "type=\"static\"><Period><AdaptationSet><Representation><BaseURL>"
                                       "http://127.0.0.1:1/x.mp4</BaseURL></Representation></AdaptationSet>"
                                       "</Period></MPD>\n";

  struct Case {
    const char* file;
    const char* kind;
    bool live;
  };
  const Case cases[] = {
      {"hls/vod.m3u8", "hls-playlist", false},
      {"hls/live.m3u8", "hls-playlist", true},
      {"hls/channel.live", "hls-playlist", true},
      {"hls/stream.mpd", "dash-manifest", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = Get(ProbePath(Clip(c.file)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json o = json::parse(r->body);
    EXPECT_EQ(o.value("kind", ""), c.kind) << r->body;
    if (std::string(c.kind) == "hls-playlist") {
      EXPECT_EQ(o.value("plan", ""), "hls-playlist") << r->body;
      EXPECT_EQ(o.value("live", !c.live), c.live) << r->body;
    } else {
      EXPECT_EQ(o.value("plan", ""), "unplayable") << r->body;
      EXPECT_NE(o.value("reason", "").find("DASH"), std::string::npos) << r->body;
    }
  }

  auto relay = [&](const std::string& address) { return Get("/relay?u=" + httplib::detail::encode_query_param(address)); };
  auto list = relay(Clip("hls/vod.m3u8"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200) << list->body;
  EXPECT_EQ(list->body, vod);
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(list->get_header_value("X-Content-Type-Options"), "nosniff");
  bool sandboxed = false;
  for (auto [it, end] = list->headers.equal_range("Content-Security-Policy"); it != end; ++it)
    sandboxed = sandboxed || it->second.find("sandbox") != std::string::npos;
  EXPECT_TRUE(sandboxed);
  auto seg = relay(Clip("hls/seg1.ts"));
  ASSERT_TRUE(seg);
  ASSERT_EQ(seg->status, 200);
  EXPECT_EQ(seg->get_header_value("Content-Type"), "video/mp2t");
  EXPECT_EQ(seg->body, Slurp(dir / "seg1.ts"));
  // What a hostile playlist may name: the site itself, a local file.
  EXPECT_EQ(relay("http://127.0.0.1:" + std::to_string(s_port) + "/bb1.html")->status, 403);
  EXPECT_EQ(relay("file:///etc/passwd")->status, 400);
}

// What a file is, its bytes say: the same TS under the types servers give
// it (Debian's table calls ".ts" a Qt translation) is probed and plays by the
// probe's plan. The relay passes it typed by its name, except as a page.
TEST_F(SiteMedia, AWrongTypeDoesNotDecideWhatAFileIs) {
  ASSERT_TRUE(s_made);
  const std::string ts = Slurp(s_dir / "clips" / "h264_aac.ts");
  ASSERT_GT(ts.size(), 100000u);
  struct Case {
    std::string type;
    int relayStatus;
  };
  const std::vector<Case> cases = {
      {"text/vnd.trolltech.linguist", 200}, {"text/plain; charset=utf-8", 200}, {"application/octet-stream", 200},
      {"image/png", 200},                   {"text/html", 403},
  };
  lz::LoopbackServer typed([&](httplib::Server& server) {
    server.Get(R"(/(\d+)/film\.ts)", [&](const httplib::Request& req, httplib::Response& res) {
      res.set_content(ts, cases[std::stoul(req.matches[1].str())].type);
    });
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    const std::string address = typed.Url("/" + std::to_string(i) + "/film.ts");
    auto r = Get(ProbePath(address));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json j = json::parse(r->body);
    EXPECT_EQ(j.value("plan", ""), "remux") << r->body;
    EXPECT_EQ(j.value("container", ""), "ts") << r->body;
    EXPECT_TRUE(j.value("ranges", false)) << r->body;
    auto relay = Get("/relay?u=" + httplib::detail::encode_query_param(address), {{"Range", "bytes=0-187"}});
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->status, cases[i].relayStatus == 200 ? 206 : cases[i].relayStatus);
    if (cases[i].relayStatus == 200) {
      EXPECT_EQ(relay->get_header_value("Content-Type"), "video/mp2t");
      EXPECT_EQ(relay->body, ts.substr(0, 188));
    }
  }
}

// A server that ignores Range: the probe says so, and the HLS output still
// reaches its last segment (read on from the start, nothing kept).
TEST_F(SiteMedia, AServerThatIgnoresRangeIsSaidAndReadOn) {
  ASSERT_TRUE(s_made);
  const std::string mkv = Slurp(s_dir / "clips" / "h264_ac3.mkv");
  ASSERT_GT(mkv.size(), 100000u);
  lz::LoopbackServer plain([&](httplib::Server& server) {
    server.Get("/film.mkv", [&](const httplib::Request& req, httplib::Response& res) {
      // The whole body whatever was asked.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.set_content(mkv, "video/x-matroska");
    });
  });
  auto r = Get(ProbePath(plain.Url("/film.mkv")));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const json j = json::parse(r->body);
  EXPECT_EQ(j.value("plan", ""), "audio") << r->body;
  EXPECT_FALSE(j.value("ranges", true)) << r->body;
  const std::string base = "/hls/" + j.value("id", "") + "/";
  auto playlist = Get(base + "index.m3u8");
  ASSERT_TRUE(playlist);
  ASSERT_EQ(playlist->status, 200) << playlist->body;
  int segments = 0;
  std::istringstream lines(playlist->body);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 4 && line.substr(line.size() - 4) == ".m4s") ++segments;
  ASSERT_GE(segments, 2);
  auto last = Get(base + std::to_string(segments - 1) + ".m4s");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200) << last->body;
  EXPECT_NE(last->body.find("moof"), std::string::npos);
  // The relay answers a range of it exactly, from the whole body.
  auto relay = Get("/relay?u=" + httplib::detail::encode_query_param(plain.Url("/film.mkv")),
                   {{"Range", "bytes=100000-100099"}});
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->status, 206);
  EXPECT_EQ(relay->body, mkv.substr(100000, 100));
}

// A partial download whose tail is zeros (the last 40 % of a 10 s clip): the
// probe says where the hole starts, the segments before it play, one that
// starts in it says that this part of the file is not there (no server
// error, no endless wait), and the start still plays after that.
TEST_F(SiteMedia, APartialDownloadPlaysUpToItsHole) {
  ASSERT_TRUE(s_made);
  // The MP4's index (at its head) lists the missing segments as well.
  for (const char* name : {"partial_h264_ac3.mkv", "partial_h264_aac.ts", "partial_h264_ac3.mp4"}) {
    SCOPED_TRACE(name);
    auto r = Get(ProbePath(Clip(name)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json j = json::parse(r->body);
    ASSERT_NE(j.value("hls", ""), "") << r->body;
    const double hole = j.value("missingFrom", -1.0);
    EXPECT_NEAR(hole, 6.0, 1.5) << r->body;
    const std::string base = "/hls/" + j.value("id", "") + "/";
    auto playlist = Get(base + "index.m3u8");
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->status, 200) << playlist->body;
    std::vector<double> starts;
    double at = 0;
    std::istringstream lines(playlist->body);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("#EXTINF:", 0) == 0) starts.push_back(at), at += std::atof(line.c_str() + 8);
    }
    ASSERT_GE(starts.size(), 2u) << playlist->body;
    // The last segment first (a seek), then from the start.
    std::vector<std::size_t> order = {starts.size() - 1};
    for (std::size_t n = 0; n < starts.size(); ++n) order.push_back(n);
    int played = 0, missing = 0;
    for (const std::size_t n : order) {
      SCOPED_TRACE(n);
      auto seg = Get(base + std::to_string(n) + ".m4s");
      ASSERT_TRUE(seg);
      if (starts[n] >= hole - 0.5) {
        EXPECT_EQ(seg->status, 416) << seg->body;
        EXPECT_NE(seg->body.find("这一段文件还没有下载（全是空白数据）"), std::string::npos) << seg->body;
        ++missing;
      } else {
        EXPECT_EQ(seg->status, 200) << seg->body;
        played += seg->status == 200;
      }
    }
    EXPECT_GE(played, 1);
    if (std::string(name).find(".mp4") != std::string::npos) EXPECT_GE(missing, 1);
  }
  // A whole file has no hole.
  auto whole = Get(ProbePath(Clip("h264_ac3.mkv")));
  ASSERT_TRUE(whole);
  EXPECT_EQ(json::parse(whole->body).value("missingFrom", 0.0), -1.0) << whole->body;
}

TEST_F(SiteMedia, RoutesThatOpenFilesAreRefusedCrossSite) {
  ASSERT_TRUE(s_made);
  const json probe = json::parse(Get(ProbePath(Clip("h264_ac3.mkv")))->body);
  const std::string base = "/hls/" + probe.value("id", "") + "/";
  const std::string own = "http://127.0.0.1:" + std::to_string(s_port);
  for (const std::string& path : {ProbePath(Clip("h264_ac3.mkv")), "/play/probe?t=" + std::string(40, 'a') + "&f=0",
                                  base + "index.m3u8", base + "init.mp4", base + "0.m4s"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(path, {{"Sec-Fetch-Site", "cross-site"}})->status, 403);
    EXPECT_EQ(Get(path, {{"Origin", "http://evil.example"}})->status, 403);
    EXPECT_EQ(Get(path, {{"Origin", "null"}})->status, 403);
  }
  // The site's own page, and the box (no Origin), are served.
  EXPECT_EQ(Get(base + "init.mp4", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}})->status, 200);
  EXPECT_EQ(Get(base + "init.mp4")->status, 200);
  // The site never probes itself.
  auto self = Get(ProbePath(own + "/media/demo.webm"));
  EXPECT_EQ(self->status, 403) << self->body;
}

// Peak resident memory of the site, in MiB.
long SitePeakRssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

TEST_F(SiteMedia, AHostileFileEndsItsPlayNotTheSite) {
  ASSERT_TRUE(s_made);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a memory bomb takes minutes to fill its worker's limit under AddressSanitizer";
#endif
  ASSERT_TRUE(fs::exists(s_dir / "clips" / "long.avi"));
  auto probe = Get(ProbePath(Clip("long.avi")));
  ASSERT_TRUE(probe);
  ASSERT_EQ(probe->status, 200) << probe->body;
  const json j = json::parse(probe->body, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << probe->body;
  if (!j.value("hls", "").empty()) {
    auto list = Get(j.value("hls", ""));
    ASSERT_TRUE(list);
    if (list->status == 200) {
      EXPECT_LT(list->body.size(), 1u << 20) << "a playlist as long as the header claims";
    } else {
      EXPECT_EQ(list->status, 500);
      EXPECT_NE(list->body.find("这个文件无法处理"), std::string::npos) << list->body;
    }
  } else {
    EXPECT_FALSE(j.value("reason", "").empty()) << probe->body;
  }
  // The site is alive, small, and plays other files.
  auto page = Get("/bb1.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_LT(SitePeakRssMiB(s_pid), 400);
  auto other = Get(ProbePath(Clip("h264_aac.mp4")));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
}

TEST_F(SiteMedia, PageAssetsComeFromTheProgram) {
  const std::string vendor = std::string(LZ_SOURCE_DIR) + "/site/www/";
  for (const auto& [path, file, type] :
       {std::tuple<std::string, std::string, std::string>{"/assets/hls.light.min.js", "vendor/hls.light.min.js",
                                                          "application/javascript; charset=utf-8"},
        {"/assets/hls.js-LICENSE", "vendor/hls.js-LICENSE", "text/plain; charset=utf-8"},
        {"/assets/player.js", "player.js", "application/javascript; charset=utf-8"},
        {"/assets/player.css", "player.css", "text/css; charset=utf-8"}}) {
    SCOPED_TRACE(path);
    auto r = Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), type);
    EXPECT_EQ(r->body, Slurp(vendor + file));
    // Asked again with its tag: not sent again.
    EXPECT_EQ(Get(path, {{"If-None-Match", r->get_header_value("ETag")}})->status, 304);
  }
  EXPECT_EQ(Get("/assets/nothing.js")->status, 404);
  // The cloud-play page loads its player from there.
  auto page = Get("/index.php?u=http://example.com/a.mkv");
  EXPECT_NE(page->body.find("<script src=\"/assets/player.js\""), std::string::npos);
}

}  // namespace
