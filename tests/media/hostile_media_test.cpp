// Hostile media through Probe, MakePlan and the HLS pipeline: forged
// durations and sample tables, playlists and manifests dressed as videos,
// endless sources. Each ends in a clear refusal or a bounded playlist, within
// an address-space limit, and nothing but the given bytes is read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"

using namespace lz::media;
namespace fs = std::filesystem;

namespace {

// A memory bomb that got through would fail an allocation here instead of
// taking the machine down.
const bool g_limited = [] {
  const rlim_t limit = rlim_t(1536) << 20;
  struct rlimit rl {};
  getrlimit(RLIMIT_AS, &rl);
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > limit) {
    rl.rlim_cur = limit;
    setrlimit(RLIMIT_AS, &rl);
  }
  return true;
}();

fs::path g_dir;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Small real clips, made once.
class Clips : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/lzmedia_hostile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    const std::string in =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
        "-f lavfi -i testsrc=size=160x120:rate=24:duration=4 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -g 24 -pix_fmt yuv420p ";
    const std::string script = "cd '" + g_dir.string() + "' && " + in + "-c:v mpeg4 -c:a libmp3lame mpeg4.avi && " +
                               in + "-c:v libx264 -c:a libmp3lame h264.avi && " + in +
                               "-c:v libx264 -c:a ac3 h264_ac3.mkv && " + in +
                               "-c:v libx264 -c:a aac -movflags +faststart head.mp4 && " + in +
                               "-c:v libx264 -c:a aac tail.mp4 && " + in +
                               "-c:v libx264 -c:a aac -movflags frag_keyframe+empty_moov frag.mp4 && " + in +
                               "-c:v libx264 -c:a aac clip.ts";
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Clips);

class MemorySource : public ByteSource {
 public:
  // `chunk`: the most one read gives (a network source gives what arrived).
  MemorySource(std::string bytes, std::string name, std::size_t chunk = SIZE_MAX)
      : m_bytes(std::move(bytes)), m_name(std::move(name)), m_chunk(chunk) {}
  std::uint64_t Size() override { return m_bytes.size(); }
  std::string Name() override { return m_name; }
  ReadResult Read(std::uint64_t offset, void* buf, std::size_t max, const std::atomic<bool>&) override {
    ReadResult r;
    if (offset >= m_bytes.size()) {
      r.eof = true;
      return r;
    }
    r.size = std::min({max, m_chunk, static_cast<std::size_t>(m_bytes.size() - offset)});
    std::memcpy(buf, m_bytes.data() + offset, r.size);
    return r;
  }

 private:
  std::string m_bytes;
  std::string m_name;
  std::size_t m_chunk;
};

// A body that never ends and has no declared size: `unit` over and over.
class EndlessSource : public ByteSource {
 public:
  explicit EndlessSource(std::string unit) : m_unit(std::move(unit)) {}
  std::uint64_t Size() override { return 0; }
  std::string Name() override { return "live.ts"; }
  ReadResult Read(std::uint64_t offset, void* buf, std::size_t max, const std::atomic<bool>& cancel) override {
    ReadResult r;
    if (cancel.load()) {
      r.error = "已取消";
      return r;
    }
    auto* out = static_cast<char*>(buf);
    while (r.size < max) {
      const std::size_t at = (offset + r.size) % m_unit.size();
      const std::size_t n = std::min(max - r.size, m_unit.size() - at);
      std::memcpy(out + r.size, m_unit.data() + at, n);
      r.size += n;
    }
    return r;
  }

 private:
  std::string m_unit;
};

void PutLe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void PutBe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}
std::size_t Find(const std::string& b, const std::string& what, std::size_t from = 0) {
  const std::size_t at = b.find(what, from);
  EXPECT_NE(at, std::string::npos) << what;
  return at;
}

// An AVI whose main and stream headers claim 2^31 frames (89 million seconds).
std::string DurationBombAvi(const char* file) {
  std::string b = Slurp(g_dir / file);
  PutLe32(b, Find(b, "avih") + 8 + 16, 0x7fffffff);
  for (std::size_t at = b.find("strh"); at != std::string::npos; at = b.find("strh", at + 4))
    PutLe32(b, at + 8 + 32, 0x7fffffff);
  return b;
}

// A Matroska file whose Duration element says 30,000 years.
std::string DurationBombMkv() {
  std::string b = Slurp(g_dir / "h264_ac3.mkv");
  const std::size_t at = Find(b, std::string("\x44\x89\x88", 3));
  const double huge = 1e15;  // in milliseconds
  std::uint64_t bits;
  std::memcpy(&bits, &huge, 8);
  for (int i = 0; i < 8; ++i) b[at + 3 + i] = static_cast<char>(bits >> (8 * (7 - i)));
  return b;
}

// MP4s whose tables claim 80 million samples (or entries) in a few KB.
std::string Mp4Bomb(const char* file, const char* what) {
  std::string b = Slurp(g_dir / file);
  const std::string w = what;
  if (w == "stsz") {
    const std::size_t at = Find(b, "stsz");
    PutBe32(b, at + 8, 1);  // one byte each, constant
    PutBe32(b, at + 12, 80'000'000);
  } else if (w == "stts") {
    PutBe32(b, Find(b, "stts") + 12 + 0, 80'000'000);  // the first entry's count
  } else if (w == "stco" || w == "stss" || w == "ctts" || w == "stsc") {
    PutBe32(b, Find(b, w) + 8, 80'000'000);  // the entry count
  } else if (w == "trun") {  // the last fragment's, without per-sample fields: 80 million samples in no bytes
    const std::size_t at = b.rfind("trun");
    EXPECT_GT(at, 8192u);
    PutBe32(b, at + 4, 0);
    PutBe32(b, at + 8, 80'000'000);
  } else if (w == "trun table") {  // a table of 80 million entries in a box of a few hundred bytes
    PutBe32(b, Find(b, "trun") + 8, 80'000'000);
  } else if (w == "moov") {
    PutBe32(b, Find(b, "moov") - 4, 100u << 20);
  }
  return b;
}

// Seconds a playlist lists, and its segment count.
double ListedSeconds(const std::string& playlist, int* segments) {
  double total = 0;
  *segments = 0;
  std::istringstream in(playlist);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#EXTINF:", 0) == 0) {
      total += std::stod(line.substr(8));
      ++*segments;
    }
  }
  return total;
}

// A refused file: the probe fails with `error`; a played one: the plan, the
// playlist, the init segment and the first segment are made (`error`: the
// first step that failed).
struct Outcome {
  bool probed = false;
  std::string error;
  MediaInfo info;
  std::string playlist;
  bool firstSegment = false;
};

Outcome Play(std::shared_ptr<ByteSource> source) {
  Outcome o;
  const ProbeResult probe = Probe(*source);
  o.probed = probe.ok;
  o.error = probe.error;
  if (!probe.ok) return o;
  o.info = probe.info;
  const Plan plan = MakePlan(probe.info);
  if (plan.kind == PlanKind::Unplayable) return o;  // a direct plan goes through HLS too: it reads the whole file
  HlsPipeline pipeline(source, probe.info, plan);
  const HlsResult list = pipeline.Playlist();
  if (!list.ok()) {
    o.error = list.error;
    return o;
  }
  o.playlist = *list.data;
  HlsResult r = pipeline.Init();
  if (r.ok()) r = pipeline.Segment(0);
  o.firstSegment = r.ok();
  o.error = r.error;
  return o;
}

long PeakRssMb() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

TEST(HostileMedia, ForgedDurationsGiveAPlaylistOfTheRealLength) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"transcoded AVI, 2^31 frames", DurationBombAvi("mpeg4.avi")},
      {"copied AVI, 2^31 frames", DurationBombAvi("h264.avi")},
      {"MKV, Duration of 30,000 years", DurationBombMkv()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Play(std::make_shared<MemorySource>(c.bytes, "movie.bin"));
    ASSERT_TRUE(o.probed) << o.error;
    EXPECT_LT(o.info.duration, 3600) << "a duration the size cannot hold is not shown";
    ASSERT_FALSE(o.playlist.empty()) << o.error;
    int segments = 0;
    const double listed = ListedSeconds(o.playlist, &segments);
    EXPECT_GT(listed, 3.5);
    EXPECT_LT(listed, 10);
    EXPECT_TRUE(o.firstSegment);
  }
  EXPECT_LT(PeakRssMb(), 400);
}

TEST(HostileMedia, Mp4TablesClaimingMoreThanTheFileAreRefused) {
  for (const char* file : {"head.mp4", "tail.mp4"}) {
    for (const char* table : {"stsz", "stts", "stco", "stss", "ctts", "stsc", "moov"}) {
      SCOPED_TRACE(std::string(file) + " " + table);
      const Outcome o = Play(std::make_shared<MemorySource>(Mp4Bomb(file, table), "movie.mp4"));
      EXPECT_FALSE(o.probed);
      if (std::string(table) == "moov") EXPECT_EQ(o.error, "文件头过大（超过 64 MB），无法播放");
      else EXPECT_EQ(o.error.rfind("文件头已损坏或是恶意构造的：", 0), 0u) << o.error;
    }
    // Untouched, the same file plays.
    const Outcome o = Play(std::make_shared<MemorySource>(Slurp(g_dir / file), "movie.mp4"));
    EXPECT_TRUE(o.probed) << o.error;
  }
  // A fragment's table, read after the open: refused on its way in, at
  // whichever step reads it first.
  for (const char* table : {"trun", "trun table"}) {
    SCOPED_TRACE(table);
    const Outcome o = Play(std::make_shared<MemorySource>(Mp4Bomb("frag.mp4", table), "movie.mp4"));
    EXPECT_FALSE(o.firstSegment);
    EXPECT_EQ(o.error.rfind("文件头已损坏或是恶意构造的：", 0), 0u) << o.error;
  }
  // Untouched, it plays; the fragments' boxes come in pieces of any size.
  for (const std::size_t chunk : {std::size_t(1) << 20, std::size_t(1000), std::size_t(7)}) {
    SCOPED_TRACE(chunk);
    const Outcome frag = Play(std::make_shared<MemorySource>(Slurp(g_dir / "frag.mp4"), "movie.mp4", chunk));
    EXPECT_TRUE(frag.probed) << frag.error;
    EXPECT_TRUE(frag.firstSegment) << frag.error;
    const Outcome bomb = Play(std::make_shared<MemorySource>(Mp4Bomb("frag.mp4", "trun"), "movie.mp4", chunk));
    EXPECT_EQ(bomb.error.rfind("文件头已损坏或是恶意构造的：", 0), 0u) << bomb.error;
  }
  EXPECT_LT(PeakRssMb(), 400);
}

// A loopback listener that records whether anyone connected.
class Listener {
 public:
  Listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(m_fd, 16), 0);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(m_fd); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  // A connection made and closed again still waits in the queue.
  bool Contacted() {
    const int c = ::accept(m_fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

TEST(HostileMedia, PlaylistsAndListsNamedAsVideosOpenNothingElse) {
  Listener server;
  const fs::path target = g_dir / "head.mp4";
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, target.c_str(), IN_OPEN), 0);

  const std::string playlist = "这是一个播放列表（m3u8/mpd），不是视频文件";
  const std::string mpd = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                          "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" "
                          "mediaPresentationDuration=\"PT10S\"><BaseURL>" + server.Url("/") +
                          "</BaseURL><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" "
                          "bandwidth=\"1000\"><SegmentList><SegmentURL media=\"seg.mp4\"/></SegmentList>"
                          "</Representation></AdaptationSet></Period></MPD>\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + server.Url("/seg.ts") + "\n#EXT-X-ENDLIST\n",
       playlist},
      {"m3u8 after a BOM", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:10,\n" + server.Url("/a.ts") + "\n", playlist},
      {"MPD", mpd, playlist},
      // Past the bytes the box looks at first: the demuxer whitelist refuses it.
      {"MPD after a long comment", "<?xml version=\"1.0\"?>\n<!--" + std::string(8000, ' ') + "-->\n" + mpd.substr(22),
       playlist},
      {"ffconcat", "ffconcat version 1.0\nfile '" + target.string() + "'\n",
       "这是一个拼接列表（ffconcat），不是视频文件"},
      {"SDP", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 5004 RTP/AVP 96\n",
       "这是一个网络流描述（SDP），不是视频文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Play(std::make_shared<MemorySource>(c.bytes, "movie.mp4"));
    EXPECT_FALSE(o.probed);
    EXPECT_EQ(o.error, c.error);
  }
  EXPECT_FALSE(server.Contacted());
  inotify_event ev;
  EXPECT_LT(::read(watch, &ev, sizeof ev), 0) << "the file named by the concat list was opened";
  ::close(watch);
}

TEST(HostileMedia, EndlessSourcesFailInsteadOfHoldingAWorker) {
  // Null packets only: nothing to recognise, ever.
  std::string nulls(188, '\xff');
  nulls[0] = 0x47;
  nulls[1] = 0x1f;
  nulls[2] = static_cast<char>(0xff);
  nulls[3] = 0x10;
  const Outcome none = Play(std::make_shared<EndlessSource>(nulls));
  if (none.probed) EXPECT_EQ(MakePlan(none.info).kind, PlanKind::Unplayable);
  else EXPECT_FALSE(none.error.empty());

  // A real stream that never ends: it plays, but its length cannot be found.
  const Outcome live = Play(std::make_shared<EndlessSource>(Slurp(g_dir / "clip.ts")));
  ASSERT_TRUE(live.probed) << live.error;
  EXPECT_TRUE(live.playlist.empty());
  EXPECT_EQ(live.error, "数据源没有给出长度，读了 1 GB 仍未读完，无法确定视频长度");
  EXPECT_LT(PeakRssMb(), 400);
}

}  // namespace
