// The media worker (lanzhoubox-media) and the site's side of it: the sandbox
// refuses file opens, sockets and new processes; a play goes through a worker
// (probe, playlist, init, segments, subtitles); hostile files and a worker
// killed mid-play end that call with a clear message, while this process
// (standing in for the site) stays alive, small, and leaves no process behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/ByteSource.h"
#include "media/MediaInfo.h"
#include "mediaworker/RemoteMedia.h"
#include "mediaworker/Wire.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace mw = lz::mediaworker;
using lz::media::PlanKind;

const std::string kWorker = std::string(LZ_BINARY_DIR) + "/site/lanzhoubox-media";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::uint32_t Be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}
void PutBe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}
void PutLe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// Peak resident memory of this process, in MiB.
long PeakRssMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

bool ProcessGone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {  // the reader thread reaps it soon after its end
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::shared_ptr<lz::media::ByteSource> FileSource(const fs::path& p) {
  return std::shared_ptr<lz::media::ByteSource>(lz::media::OpenFileSource(p.string()));
}

// Under AddressSanitizer a memory bomb fills its worker's limit many times
// slower (minutes): those cases run in the other builds.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "memory bombs take minutes under AddressSanitizer"
#else
#define SKIP_UNDER_SANITIZER() static_cast<void>(0)
#endif

class MediaWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = fs::temp_directory_path() / ("lz-media-worker-" + std::to_string(::getpid()));
    fs::create_directories(s_dir);
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 ";
    const std::string script =
        "cd '" + s_dir.string() + "' && " + ff +
        "-f lavfi -i testsrc=size=320x240:rate=24:duration=6 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 "
        "-g 24 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a ac3 clip.mkv && " + ff +
        "-f lavfi -i testsrc=size=320x240:rate=24:duration=4 -f lavfi -i sine=duration=4 -c:v mpeg4 -c:a mp3 "
        "mpeg4.avi && " +
        ff + "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mjpeg small.avi && " + ff +
        "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 -preset ultrafast small.mp4";
    s_made = std::system(script.c_str()) == 0;
    if (!s_made) return;

    // An AVI whose headers claim 2^31 seconds (one frame a second, 2^31 frames).
    std::string avi = Slurp(s_dir / "small.avi");
    const std::size_t avih = avi.find("avih"), strh = avi.find("strh");
    PutLe32(avi, avih + 8, 1000000);
    PutLe32(avi, avih + 8 + 16, 0x80000000u);
    PutLe32(avi, strh + 8 + 20, 1);  // scale
    PutLe32(avi, strh + 8 + 24, 1);  // rate
    PutLe32(avi, strh + 8 + 32, 0x80000000u);  // length
    Spit(s_dir / "long.avi", avi);

    // An MP4 of a few KB whose sample tables claim 80 million samples in one chunk.
    std::string mp4 = Slurp(s_dir / "small.mp4");
    const std::size_t stsz = mp4.find("stsz"), stts = mp4.find("stts"), stsc = mp4.find("stsc");
    PutBe32(mp4, stsz + 8, 100);
    PutBe32(mp4, stsz + 12, 80'000'000);
    PutBe32(mp4, stts + 12, 80'000'000);
    PutBe32(mp4, stsc + 16, 80'000'000);
    Spit(s_dir / "many.mp4", mp4);
    s_made = Be32(mp4, stsz + 12) == 80'000'000;

    mw::WorkerSettings settings;
    settings.program = kWorker;
    settings.memoryMiB = 512;  // a memory bomb ends soon
    mw::ConfigureWorkers(settings);
  }
  static void TearDownTestSuite() {
    mw::ShutdownWorkers();
    std::error_code ec;
    fs::remove_all(s_dir, ec);
  }
  void SetUp() override {
    if (!s_made) GTEST_SKIP() << "the ffmpeg program could not make the clips";
  }

  static fs::path s_dir;
  static bool s_made;
};
fs::path MediaWorker::s_dir;
bool MediaWorker::s_made = false;

// What the sandbox lets through: each forbidden call fails with EPERM (exit 0)
// or ends the worker with SIGSYS; threads and the memory limit work.
TEST(MediaWorkerSandbox, ForbidsFilesSocketsAndNewProcesses) {
  struct Case {
    const char* what;
    int exitCode;  // -1: killed by `signal`
    int signal;
  } cases[] = {
      {"open", 0, 0}, {"socket", 0, 0}, {"exec", -1, SIGSYS}, {"fork", -1, SIGSYS}, {"prctl", 0, 0}, {"thread", 0, 0},
      {"memory", 3, 0},  // the address-space limit: out of memory, no machine-wide bloat
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
    if (std::string(c.what) == "memory") continue;  // no address-space limit beside the sanitizer's shadow
#endif
    std::vector<std::string> args = {kWorker, "--memory-mib", "256", "--selftest", c.what};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, kWorker.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.exitCode >= 0) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
  }
}

// The site reads what a worker sends as hostile: a frame cut short, or one
// claiming more streams or cues than any file has, is refused, not trusted.
TEST(MediaWorkerWire, MalformedFramesAreRefused) {
  lz::media::MediaInfo info;
  info.container = "mkv";
  info.duration = 12.5;
  info.streams.resize(2);
  info.streams[1].codec = "ac3";
  info.streams[1].kind = lz::media::StreamKind::Audio;
  mw::Writer w(mw::Msg::ProbeDone, 7);
  w.U8(1).Info(info).Str("");
  const std::string frame = w.Frame().substr(4);  // as ReceiveFrame hands it over
  {
    mw::Reader r(frame);
    EXPECT_EQ(r.type(), mw::Msg::ProbeDone);
    EXPECT_EQ(r.id(), 7u);
    EXPECT_EQ(r.U8(), 1);
    const lz::media::MediaInfo back = r.Info();
    r.Str();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(back.container, "mkv");
    EXPECT_EQ(back.duration, 12.5);
    ASSERT_EQ(back.streams.size(), 2u);
    EXPECT_EQ(back.streams[1].codec, "ac3");
  }
  for (std::size_t cut : {std::size_t(3), std::size_t(9), frame.size() / 2, frame.size() - 1}) {
    mw::Reader r(std::string_view(frame).substr(0, cut));
    r.U8();
    r.Info();
    r.Str();
    EXPECT_FALSE(r.ok()) << cut;
  }
  mw::Writer streams(mw::Msg::ProbeDone, 1);
  streams.U8(1).Str("mkv").Str("m").F64(1).F64(0).I64(0).U32(1'000'000);  // a million streams, none sent
  const std::string manyStreams = streams.Frame().substr(4);
  mw::Reader rs(manyStreams);
  rs.U8();
  rs.Info();
  EXPECT_FALSE(rs.ok());
  mw::Writer cues(mw::Msg::SubtitlesDone, 1);
  cues.U32(0xFFFFFFFFu);
  const std::string manyCues = cues.Frame().substr(4);
  mw::Reader rc(manyCues);
  EXPECT_TRUE(rc.Cues().empty());
  EXPECT_FALSE(rc.ok());
}

TEST_F(MediaWorker, PlaysThroughOneWorkerPerFile) {
  auto source = FileSource(s_dir / "clip.mkv");
  ASSERT_TRUE(source);
  mw::RemoteProbeResult probe = mw::RemoteProbe(source, nullptr, true);
  ASSERT_TRUE(probe.ok) << probe.error;
  ASSERT_TRUE(probe.worker);
  const pid_t pid = mw::WorkerPid(probe.worker);
  EXPECT_EQ(probe.info.container, "mkv");
  ASSERT_EQ(probe.info.streams.size(), 2u);
  const lz::media::Plan plan = lz::media::MakePlan(probe.info);
  ASSERT_EQ(plan.kind, PlanKind::AudioTranscode) << plan.status;
  {
    mw::RemoteHlsPipeline pipeline(source, probe.info, plan, {}, std::move(probe.worker));
    EXPECT_EQ(mw::WorkerPid(pipeline.worker()), pid);  // the probe's worker goes on with its demuxer
    pipeline.StartEarly();
    const lz::media::HlsResult list = pipeline.Playlist(std::chrono::seconds(60));
    ASSERT_TRUE(list.ok()) << list.error;
    EXPECT_NE(list.data->find("#EXTM3U"), std::string::npos);
    EXPECT_NE(list.data->find("0.m4s"), std::string::npos);
    const lz::media::HlsResult init = pipeline.Init(std::chrono::seconds(60));
    ASSERT_TRUE(init.ok()) << init.error;
    EXPECT_NE(init.data->find("ftyp"), std::string::npos);
    const lz::media::HlsResult seg = pipeline.Segment(1, std::chrono::seconds(60));
    ASSERT_TRUE(seg.ok()) << seg.error;
    EXPECT_NE(seg.data->find("moof"), std::string::npos);
    EXPECT_FALSE(pipeline.SegmentStarts().empty());
    EXPECT_EQ(pipeline.Segment(100000, std::chrono::seconds(5)).error, "没有这个视频分段");
  }
  EXPECT_TRUE(ProcessGone(pid)) << "the pipeline's worker outlived it";
}

// A video transcode (decoders, x264, Opus, their threads) runs under the filter.
TEST_F(MediaWorker, TranscodesVideoInTheSandbox) {
  auto source = FileSource(s_dir / "mpeg4.avi");
  mw::RemoteProbeResult probe = mw::RemoteProbe(source, nullptr, true);
  ASSERT_TRUE(probe.ok) << probe.error;
  const lz::media::Plan plan = lz::media::MakePlan(probe.info);
  ASSERT_EQ(plan.kind, PlanKind::VideoTranscode) << plan.status;
  mw::RemoteHlsPipeline pipeline(source, probe.info, plan, {}, std::move(probe.worker));
  const lz::media::HlsResult init = pipeline.Init(std::chrono::seconds(60));
  ASSERT_TRUE(init.ok()) << init.error;
  EXPECT_NE(init.data->find("avc1"), std::string::npos);
  EXPECT_NE(init.data->find("Opus"), std::string::npos);
  const lz::media::HlsResult seg = pipeline.Segment(2, std::chrono::seconds(60));
  ASSERT_TRUE(seg.ok()) << seg.error;
  EXPECT_GT(seg.data->size(), 1000u);
}

TEST_F(MediaWorker, ConvertsSubtitlesInAWorker) {
  const lz::media::SubtitleParse srt = mw::RemoteParseSubtitleFile(
      "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>你好</i>\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nB & C\r\n",
      "a.srt");
  ASSERT_TRUE(srt.ok) << srt.error;
  ASSERT_EQ(srt.cues.size(), 2u);
  EXPECT_DOUBLE_EQ(srt.cues[0].end, 2.5);
  EXPECT_EQ(srt.cues[0].text, "<i>你好</i>");
  EXPECT_EQ(srt.cues[1].text, "B &amp; C");

  auto source = FileSource(s_dir / "clip.mkv");
  std::atomic<bool> cancel{false};
  const lz::media::EmbeddedCues none = mw::RemoteCuesOfEmbeddedTrack(*source, 5, 0, 10, false, cancel);
  EXPECT_FALSE(none.ok);  // no such track: the library's own refusal, carried back
  EXPECT_FALSE(none.error.empty());
}

// Hostile files: each ends in a refusal or a bounded answer, never in this
// process growing or dying.
TEST_F(MediaWorker, HostileFilesCostOnlyTheirWorker) {
  SKIP_UNDER_SANITIZER();
  for (const char* name : {"long.avi", "many.mp4"}) {
    SCOPED_TRACE(name);
    auto source = FileSource(s_dir / name);
    mw::RemoteProbeResult probe = mw::RemoteProbe(source, nullptr, true);
    if (!probe.ok) {
      EXPECT_FALSE(probe.error.empty());
      continue;
    }
    const lz::media::Plan plan = lz::media::MakePlan(probe.info);
    if (plan.kind != PlanKind::Remux && plan.kind != PlanKind::AudioTranscode && plan.kind != PlanKind::VideoTranscode)
      continue;
    const pid_t pid = mw::WorkerPid(probe.worker);
    {
      mw::RemoteHlsPipeline pipeline(source, probe.info, plan, {}, std::move(probe.worker));
      const lz::media::HlsResult list = pipeline.Playlist(std::chrono::seconds(120));
      if (list.ok()) EXPECT_LT(list.data->size(), 1u << 20) << "a playlist as long as the header claims";
      else EXPECT_FALSE(list.error.empty());
    }
    EXPECT_TRUE(ProcessGone(pid));
  }
  EXPECT_LT(PeakRssMiB(), 300) << "the hostile files' memory was spent in this process";
}

// The long AVI's index, as the header claims it, does not fit in a worker:
// the worker ends and the play gets a clear message, not a crash of the site.
TEST_F(MediaWorker, OutOfMemoryEndsThePlayWithAMessage) {
  SKIP_UNDER_SANITIZER();
  auto source = FileSource(s_dir / "long.avi");
  mw::RemoteProbeResult probe = mw::RemoteProbe(source, nullptr, true);
  ASSERT_TRUE(probe.ok) << probe.error;
  const lz::media::Plan plan = lz::media::MakePlan(probe.info);
  if (probe.info.duration < 1e6) GTEST_SKIP() << "the probe no longer believes the header";
  mw::RemoteHlsPipeline pipeline(source, probe.info, plan, {}, std::move(probe.worker));
  const lz::media::HlsResult list = pipeline.Playlist(std::chrono::seconds(120));
  if (list.ok()) {
    EXPECT_LT(list.data->size(), 1u << 20);
  } else {
    EXPECT_NE(list.error.find("这个文件无法处理"), std::string::npos) << list.error;
  }
}

TEST_F(MediaWorker, AWorkerKilledMidPlayEndsThatPlayOnly) {
  auto source = FileSource(s_dir / "clip.mkv");
  mw::RemoteProbeResult probe = mw::RemoteProbe(source, nullptr, true);
  ASSERT_TRUE(probe.ok) << probe.error;
  const lz::media::Plan plan = lz::media::MakePlan(probe.info);
  mw::RemoteHlsPipeline pipeline(source, probe.info, plan, {}, std::move(probe.worker));
  ASSERT_TRUE(pipeline.Segment(0, std::chrono::seconds(60)).ok());
  const pid_t pid = mw::WorkerPid(pipeline.worker());
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const lz::media::HlsResult seg = pipeline.Segment(2, std::chrono::seconds(60));
  EXPECT_FALSE(seg.ok());
  EXPECT_EQ(seg.error, "这个文件无法处理（处理进程意外结束）");
  EXPECT_TRUE(ProcessGone(pid)) << "not reaped";

  // Another file plays on in its own worker.
  mw::RemoteProbeResult other = mw::RemoteProbe(FileSource(s_dir / "clip.mkv"), nullptr, false);
  EXPECT_TRUE(other.ok) << other.error;
}

// A probe past its CPU budget is ended by the watchdog: a worker that only
// spins (its "spin" self-test, started through a wrapper that asks for it)
// never answers and keeps burning CPU.
TEST_F(MediaWorker, AProbePastItsCpuBudgetIsEnded) {
  const fs::path wrapper = s_dir / "spinning-worker";
  {
    std::ofstream out(wrapper);
    out << "#!/bin/sh\nexec '" << kWorker << "' --selftest spin \"$@\"\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  mw::WorkerSettings settings;
  settings.program = wrapper.string();
  settings.memoryMiB = 512;
  settings.probeCpuSeconds = 0.5;
  settings.keepSpare = false;
  mw::ConfigureWorkers(settings);
  const mw::RemoteProbeResult probe = mw::RemoteProbe(FileSource(s_dir / "clip.mkv"));
  settings.program = kWorker;
  settings.probeCpuSeconds = 30;
  settings.keepSpare = true;
  mw::ConfigureWorkers(settings);
  EXPECT_FALSE(probe.ok);
  EXPECT_TRUE(probe.crashed);
  EXPECT_EQ(probe.error, "这个文件无法处理（分析用时超出了限制）");
}

}  // namespace
