// The media library against real clips made with the ffmpeg program: probe,
// plan, and HLS output decoded back with libavcodec.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"

using namespace lz::media;
namespace fs = std::filesystem;

namespace {

// Length of one frame at 24 fps, about 41.7 ms. It is the tolerance for segment start times,
// because a cut can only fall on a frame boundary.
constexpr double kFrame = 1 / 24.0;
// The HLS test adds up the decoded video frames of all segments and compares the total to this
// count.
constexpr int kFrames = 240;  // every clip: 10 s at 24 fps, a keyframe every 2 s

// Temporary directory made by Clips::SetUp and removed in TearDown. Every test opens its clips by
// file name relative to it.
fs::path g_dir;

// Makes the clips once for the whole run, two encoders at a time.
class Clips : public ::testing::Environment {
 public:
  // Runs once before any test. A failed ASSERT here stops the environment, so no test runs against
  // a missing clip.
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather than
    // a string literal.
    char tmpl[] = "/tmp/lzmedia_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    // Shared input for every clip: a 10 s test picture and a 440 Hz tone. -g 48 puts a keyframe
    // every 48 frames, which is 2 s at 24 fps; the expected copy-plan segment starts {0, 2, 4, 8}
    // rely on this.
    const std::string in =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
        "-f lavfi -i testsrc=size=320x240:rate=24:duration=10 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -g 48 -pix_fmt yuv420p ";
    // The output file names must match the file fields of kCases.
    const char* outs[] = {
        "-c:v libx264 -c:a aac h264_aac.mkv",
        "-c:v libx264 -c:a aac h264_aac.mp4",
        "-c:v libx264 -c:a aac h264_aac.ts",
        "-c:v libx264 -c:a libmp3lame h264_mp3.avi",
        "-c:v libx264 -c:a aac h264_aac.flv",
        "-c:v libx264 -c:a ac3 h264_ac3.mkv",
        "-c:v libx264 -c:a eac3 h264_eac3.mp4",
        "-c:v libx264 -c:a dca -strict -2 h264_dts.mkv",
        "-c:v libx265 -x265-params log-level=error:pools=1:frame-threads=1 -c:a aac hevc_aac.mkv",
        "-c:v mpeg2video -c:a mp2 mpeg2_mp2.ts",
        "-c:v mpeg4 -c:a libmp3lame mpeg4_mp3.avi",
    };
    std::string script = "cd '" + g_dir.string() + "' && (";
    int i = 0;
    // Odd counts end with " & " (run in the background), even counts with " ; wait; ". So clips 1
    // and 2 encode together, then 3 and 4, and so on. The eleventh clip (i = 11) is left running
    // in the background.
    for (const char* out : outs) script += in + out + (++i % 2 ? " & " : " ; wait; ");
    // The closing wait collects that last background encoder. The audio-only file has no video
    // stream and is the input for the Unplayable plan.
    script += "wait) && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=duration=5 -c:a aac audio_only.m4a";
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  }
};
// Registering from a namespace-scope initializer runs before main. gtest takes ownership of the
// environment and calls SetUp and TearDown around the whole run.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Clips);

// What an init segment plus one media segment decode to.
struct Decoded {
  // Names of the libavcodec decoders chosen for the video stream and for the other streams. Any
  // stream that is not video is treated as sound.
  std::string videoCodec, audioCodec;
  // Count of decoded video frames, including those flushed at the end.
  int frames = 0;
  // Decoded audio samples per channel; divided by sampleRate this gives seconds of sound.
  int64_t samples = 0;
  int sampleRate = 0;
  // Smallest decoded timestamp in seconds. It stays NAN if no frame of that kind was decoded.
  double firstVideo = NAN, firstAudio = NAN;
  // Empty on success; set only when the concatenated bytes cannot be opened.
  std::string error;
};

// Read cursor over a string for the custom AVIO callbacks. The string must outlive the AVIOContext
// that reads it.
struct Memory {
  const std::string* bytes;
  size_t pos = 0;
};
// Copies up to size bytes from pos and advances pos. For example, a 10-byte string with pos 8 and
// size 65536 gives n = 2. At the end it returns AVERROR_EOF, not 0, as libavformat expects.
int ReadMemory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const size_t n = std::min<size_t>(size, m->bytes->size() - m->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, m->bytes->data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}
// AVSEEK_SIZE only reports the total length and does not move the cursor. AVSEEK_FORCE is masked
// off, and any other whence is treated as relative to the end.
int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  if (whence & AVSEEK_SIZE) return static_cast<int64_t>(m->bytes->size());
  if ((whence & ~AVSEEK_FORCE) == SEEK_SET) m->pos = offset;
  else if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) m->pos += offset;
  else m->pos = m->bytes->size() + offset;
  return static_cast<int64_t>(m->pos);
}

// Decodes an init segment followed by one media segment as a single file, because the fragments
// can only be read after the init data. It opens the bytes through the memory AVIO, opens a
// decoder for each stream that has one, decodes every packet, then flushes each decoder.
Decoded Decode(const std::string& init, const std::string& segment) {
  Decoded d;
  const std::string bytes = init + segment;
  Memory mem{&bytes};
  // Allocated with av_malloc because libavformat may replace this buffer. That is why it is freed
  // later through avio->buffer and not through buf.
  auto* buf = static_cast<unsigned char*>(av_malloc(65536));
  AVIOContext* avio = avio_alloc_context(buf, 65536, 0, &mem, ReadMemory, nullptr, SeekMemory);
  AVFormatContext* ctx = avformat_alloc_context();
  // With pb set and a null URL, avformat_open_input reads only through the memory callbacks.
  ctx->pb = avio;
  // On an open failure, libavformat frees ctx; the caller-supplied avio stays allocated and is
  // released at the end in either branch.
  if (avformat_open_input(&ctx, nullptr, nullptr, nullptr) < 0 || avformat_find_stream_info(ctx, nullptr) < 0) {
    d.error = "cannot open";
  } else {
    // Indexed by stream index. The entry stays null for streams without a decoder, and those
    // packets are skipped.
    std::vector<AVCodecContext*> decoders(ctx->nb_streams, nullptr);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVCodecParameters* par = ctx->streams[i]->codecpar;
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      if (!codec) continue;
      decoders[i] = avcodec_alloc_context3(codec);
      avcodec_parameters_to_context(decoders[i], par);
      // Gives the decoder the stream time base, so best_effort_timestamp can be turned into
      // seconds with that same time base when frames are drained.
      decoders[i]->pkt_timebase = ctx->streams[i]->time_base;
      avcodec_open2(decoders[i], codec, nullptr);
      (par->codec_type == AVMEDIA_TYPE_VIDEO ? d.videoCodec : d.audioCodec) = codec->name;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Pulls every frame the decoder can give right now and records the count and the earliest
    // timestamp per kind.
    auto drain = [&](unsigned i) {
      while (avcodec_receive_frame(decoders[i], frame) >= 0) {
        const double t = frame->best_effort_timestamp * av_q2d(ctx->streams[i]->time_base);
        if (decoders[i]->codec_type == AVMEDIA_TYPE_VIDEO) {
          // The d.frames++ == 0 test takes the first frame unconditionally. Comparing against the
          // initial NAN is always false, so the min would never start without it.
          if (d.frames++ == 0 || t < d.firstVideo) d.firstVideo = t;
        } else {
          // samples == 0 plays the same role for audio, since firstAudio starts as NAN.
          if (d.samples == 0 || t < d.firstAudio) d.firstAudio = t;
          d.samples += frame->nb_samples;
          // Rate of the last frame; it is used to convert the sample count to seconds.
          d.sampleRate = frame->sample_rate;
        }
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(ctx, pkt) >= 0) {
      const unsigned i = pkt->stream_index;
      // A packet the decoder refuses is dropped without draining.
      if (i < decoders.size() && decoders[i] && avcodec_send_packet(decoders[i], pkt) >= 0) drain(i);
      av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < decoders.size(); ++i) {
      if (!decoders[i]) continue;
      // A null packet puts the decoder into drain mode, so it gives back the frames it still
      // holds. Without this the last frames of a segment would be missing and the frame total
      // would fall short of 240.
      avcodec_send_packet(decoders[i], nullptr);
      drain(i);
      avcodec_free_context(&decoders[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
  }
  // Reached on both paths, so the custom AVIO and its buffer are freed even when opening failed.
  if (avio) {
    av_freep(&avio->buffer);
    avio_context_free(&avio);
  }
  return d;
}

std::shared_ptr<ByteSource> Open(const std::string& name) {
  std::string error;
  // The ByteSource is shared: the pipeline keeps its own reference, and the cancel test counts
  // those references.
  std::shared_ptr<ByteSource> source = OpenFileSource((g_dir / name).string(), &error);
  // EXPECT rather than ASSERT, because an ASSERT cannot return a value from this helper. Callers
  // ASSERT on the null result themselves.
  EXPECT_TRUE(source) << name << ": " << error;
  return source;
}

struct Case {
  const char* file;
  PlanKind kind;
  // Compared against the decoder name in Decode, so it uses libavcodec's codec names.
  const char* audioOut;  // the sound's codec in the HLS output; null: none
  // The exact status text MakePlan is expected to give for the clip.
  const char* status;
};

// One row per clip made by Clips::SetUp, with the plan each one must get.
const Case kCases[] = {
    {"h264_aac.mkv", PlanKind::Direct, "aac", "正在播放"},
    {"h264_aac.mp4", PlanKind::Direct, "aac", "正在播放"},
    {"h264_aac.ts", PlanKind::Remux, "aac", "正在转换格式"},
    {"h264_mp3.avi", PlanKind::AudioTranscode, "opus", "正在转码音频 (MP3 → Opus)"},
    {"h264_aac.flv", PlanKind::Remux, "aac", "正在转换格式"},
    {"h264_ac3.mkv", PlanKind::AudioTranscode, "opus", "正在转码音频 (AC-3 → Opus)"},
    {"h264_eac3.mp4", PlanKind::AudioTranscode, "opus", "正在转码音频 (E-AC-3 → Opus)"},
    {"h264_dts.mkv", PlanKind::AudioTranscode, "opus", "正在转码音频 (DTS → Opus)"},
    {"hevc_aac.mkv", PlanKind::VideoTranscode, "aac", "正在转码视频 (HEVC → H.264)"},
    {"mpeg2_mp2.ts", PlanKind::VideoTranscode, "opus", "正在转码视频 (MPEG-2 → H.264)，音频 (MP2 → Opus)"},
    {"mpeg4_mp3.avi", PlanKind::VideoTranscode, "opus", "正在转码视频 (MPEG-4 → H.264)，音频 (MP3 → Opus)"},
};

TEST(MediaPlan, EachClipGetsItsPlan) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    auto source = Open(c.file);
    ASSERT_TRUE(source);
    // A probe of the whole clip must give the 10 s duration within 0.2 s, whatever the container.
    const ProbeResult probe = Probe(*source);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_NEAR(probe.info.duration, 10, 0.2);
    const Plan plan = MakePlan(probe.info);
    // Compared through PlanKindName so a mismatch prints readable names instead of enum values.
    EXPECT_STREQ(PlanKindName(plan.kind), PlanKindName(c.kind));
    EXPECT_EQ(plan.status, c.status);
    const StreamInfo* video = probe.info.Stream(plan.videoStream);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    // Every clip in the table has sound, so the plan must have picked an existing audio stream.
    ASSERT_NE(probe.info.Stream(plan.audioStream), nullptr);
  }
  auto audioOnly = Open("audio_only.m4a");
  const ProbeResult probe = Probe(*audioOnly);
  ASSERT_TRUE(probe.ok);
  const Plan plan = MakePlan(probe.info);
  // The m4a has sound only, so no plan can play it, and the reason text says why.
  EXPECT_EQ(plan.kind, PlanKind::Unplayable);
  EXPECT_EQ(plan.reason, "文件里没有视频画面");
}

TEST(MediaPlan, CapsTranscodeSizeAndPicksTheSoundTrack) {
  // A hand-built MediaInfo lets the size cap and track choice be checked without a file.
  MediaInfo info;
  info.container = "mkv";
  StreamInfo v;
  v.index = 0;
  v.kind = StreamKind::Video;
  v.codec = "hevc";
  v.width = 3840;
  v.height = 1600;
  v.decodable = true;
  StreamInfo aac;
  aac.index = 1;
  aac.kind = StreamKind::Audio;
  aac.codec = "aac";
  aac.decodable = true;
  StreamInfo truehd = aac;
  truehd.index = 2;
  truehd.codec = "truehd";
  info.streams = {v, aac, truehd};
  Plan plan = MakePlan(info);
  EXPECT_EQ(plan.kind, PlanKind::VideoTranscode);
  // With default options, 3840x1600 (aspect 2.4) comes down to 1920x800, keeping the aspect.
  EXPECT_EQ(plan.outWidth, 1920);
  EXPECT_EQ(plan.outHeight, 800);
  // With these options, 1600 × 1280 / 3840 = 533.3 is raised to the even 534. The second field
  // chooses audio stream 2, the TrueHD track, which then needs an audio transcode too.
  plan = MakePlan(info, PlanOptions{720, 2});
  EXPECT_EQ(plan.outWidth, 1280);
  EXPECT_EQ(plan.outHeight, 534);
  EXPECT_EQ(plan.audioStream, 2);
  EXPECT_EQ(plan.status, "正在转码视频 (HEVC → H.264)，音频 (TrueHD → Opus)");

  // H.264 with a second (chosen) AAC track: the browser would play the first, so HLS.
  info.streams[0].codec = "h264";
  // Both sound tracks are now AAC and the picture is H.264, so only the chosen track decides
  // between Direct and Remux.
  info.streams[2].codec = "aac";
  plan = MakePlan(info, PlanOptions{1080, 2});
  EXPECT_EQ(plan.kind, PlanKind::Remux);
  plan = MakePlan(info);
  EXPECT_EQ(plan.kind, PlanKind::Direct);
  // 4:2:2 H.264 is not for the browser.
  info.streams[0].profile = "High 4:2:2";
  EXPECT_EQ(MakePlan(info).kind, PlanKind::VideoTranscode);
}

// Adds the number after each "#EXTINF:" (8 characters) in the playlist; atof stops at the
// following comma. For example, "#EXTINF:2.000000," adds 2.
double ExtinfSum(const std::string& playlist) {
  double sum = 0;
  for (size_t p = playlist.find("#EXTINF:"); p != std::string::npos; p = playlist.find("#EXTINF:", p + 1))
    sum += std::atof(playlist.c_str() + p + 8);
  return sum;
}

// Every plan through HLS: the last segment first (a far seek on a fresh
// pipeline), then the first (behind: a restart), then the ones between. The
// pipeline goes on with the probe's open demuxer, as the site's does (the
// other tests open the file anew).
TEST(MediaHls, SegmentsDecodeWithPictureAndSoundInTime) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    auto source = Open(c.file);
    ASSERT_TRUE(source);
    // The third argument keeps the probe's demuxer open in probe.input. It is moved into the
    // pipeline below instead of being reopened.
    ProbeResult probe = Probe(*source, nullptr, true);
    ASSERT_TRUE(probe.ok);
    ASSERT_TRUE(probe.input);
    const Plan plan = MakePlan(probe.info);
    HlsPipeline pipeline(source, probe.info, plan, {}, std::move(probe.input));
    const HlsResult playlist = pipeline.Playlist();
    ASSERT_TRUE(playlist.ok()) << playlist.error;
    // Each tag must be in the playlist: version 7, the fMP4 init map, a VOD type with an end tag,
    // and segment 0 named 0.m4s.
    for (const char* tag : {"#EXT-X-VERSION:7", "#EXT-X-MAP:URI=\"init.mp4\"", "#EXT-X-TARGETDURATION:",
                            "#EXT-X-PLAYLIST-TYPE:VOD", "#EXT-X-ENDLIST", "\n0.m4s\n"})
      EXPECT_NE(playlist.data->find(tag), std::string::npos) << tag;
    // The segment durations must add up to the 10 s clip.
    EXPECT_NEAR(ExtinfSum(*playlist.data), 10, 0.1);
    // Short first segments, growing to 4 s: a copy plan cuts at the keyframes
    // (every 2 s) once a segment has its length (1, 2, 4 s), a transcode on
    // that grid.
    const std::vector<double> starts = pipeline.SegmentStarts();
    // Copy segments last 2, 2, 4 and 2 s, cut at the 2 s keyframes. Transcode segments last 1, 2,
    // 4 and 3 s. Both lists add up to 10.
    const std::vector<double> expected = plan.copyVideo ? std::vector<double>{0, 2, 4, 8} : std::vector<double>{0, 1, 3, 7};
    ASSERT_EQ(starts.size(), expected.size());
    // Starts may differ by up to one frame, since cuts fall on frame times.
    for (size_t n = 0; n < starts.size(); ++n) EXPECT_NEAR(starts[n], expected[n], kFrame) << n;

    std::vector<Decoded> decoded(starts.size());
    // Segment 3 first means a far seek on a fresh pipeline. Segment 0 next goes backward and
    // forces a restart. Segments 2 and 1 then fill in between.
    for (const int n : {3, 0, 2, 1}) {
      const HlsResult seg = pipeline.Segment(n);
      ASSERT_TRUE(seg.ok()) << n << ": " << seg.error;
      // Init is fetched again after each segment. Every segment must decode with the init current
      // at that point, whichever run produced it.
      const HlsResult init = pipeline.Init();
      ASSERT_TRUE(init.ok()) << init.error;
      decoded[n] = Decode(*init.data, *seg.data);
      const Decoded& d = decoded[n];
      SCOPED_TRACE(n);
      ASSERT_TRUE(d.error.empty()) << d.error;
      EXPECT_EQ(d.videoCodec, "h264");
      EXPECT_GT(d.frames, 0);
      // c.audioOut is a C string; EXPECT_EQ against the std::string compares the text, not the
      // pointer.
      EXPECT_EQ(d.audioCodec, c.audioOut);
      EXPECT_GT(d.samples, 0);
      // Sound and picture start together.
      EXPECT_NEAR(d.firstAudio, d.firstVideo, 0.1);
    }
    int frames = 0;
    double sound = 0;
    for (size_t n = 0; n < starts.size(); ++n) {
      // Segment times follow the playlist, whichever run made them.
      EXPECT_NEAR(decoded[n].firstVideo - decoded[0].firstVideo, starts[n], kFrame + 1e-3) << n;
      frames += decoded[n].frames;
      // For example, 48000 samples at 48000 Hz count as 1 s.
      sound += double(decoded[n].samples) / decoded[n].sampleRate;
    }
    EXPECT_EQ(frames, kFrames);  // no frame lost or doubled at the cuts
    // A looser bound than the frame count, since audio frames do not end exactly on segment cuts.
    EXPECT_NEAR(sound, 10, 0.25);
  }
}

// The ffmpeg program's idet filter over a file: how many frames it found
// top field first, bottom field first and progressive (multi-frame counts).
struct FieldCounts {
  // -1 means the idet summary line was not found or not parsed.
  int tff = -1, bff = -1, progressive = -1;
};
// Runs ffmpeg's idet filter with stderr sent into the pipe. grep keeps only the multi-frame
// summary, and sscanf reads its three counts starting at "TFF:". Only the first matching line is
// read.
FieldCounts Idet(const fs::path& file) {
  FieldCounts c;
  const std::string cmd = "ffmpeg -nostdin -hide_banner -threads 1 -i '" + file.string() +
                          "' -an -vf idet -f null - 2>&1 | grep 'Multi frame detection'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return c;
  char line[512] = {};
  if (std::fgets(line, sizeof line, p)) {
    const char* at = std::strstr(line, "TFF:");
    if (at) std::sscanf(at, "TFF: %d BFF: %d Progressive: %d", &c.tff, &c.bff, &c.progressive);
  }
  ::pclose(p);
  return c;
}

// A 576i TV recording (two fields from moments 1/50 s apart in every frame):
// its transcode comes out progressive, every segment of it.
TEST(MediaHls, InterlacedVideoIsDeinterlacedWhenTranscoded) {
  // A 50 fps 720x288 picture is woven two frames at a time into 576-line frames at 25 fps, marked
  // top field first and encoded as interlaced MPEG-2. 4 s gives about 100 frames.
  const std::string make = "cd '" + g_dir.string() +
                           "' && ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
                           "-f lavfi -i testsrc2=size=720x288:rate=50:duration=4 -f lavfi -i sine=duration=4 "
                           "-vf tinterlace=mode=merge,setfield=tff -flags +ilme+ildct -top 1 "
                           "-c:v mpeg2video -b:v 8M -c:a mp2 interlaced_576i.ts";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // The clip itself is seen as interlaced (or the test would prove nothing).
  const FieldCounts in = Idet(g_dir / "interlaced_576i.ts");
  // More than half of the roughly 100 input frames must be seen as top field first.
  ASSERT_GT(in.tff, 50) << in.tff << " " << in.bff << " " << in.progressive;

  auto source = Open("interlaced_576i.ts");
  ASSERT_TRUE(source);
  ProbeResult probe = Probe(*source, nullptr, true);
  ASSERT_TRUE(probe.ok);
  const Plan plan = MakePlan(probe.info);
  // MPEG-2 video is not copied, so this clip goes through the transcode, which is where
  // deinterlacing is checked.
  ASSERT_EQ(plan.kind, PlanKind::VideoTranscode);
  HlsPipeline pipeline(source, probe.info, plan, {}, std::move(probe.input));
  const HlsResult init = pipeline.Init();
  ASSERT_TRUE(init.ok()) << init.error;
  // The init data followed by every segment in order makes one fragmented MP4 that the ffmpeg
  // program can read as a file.
  std::string bytes = *init.data;
  const size_t segments = pipeline.SegmentStarts().size();
  ASSERT_GE(segments, 2u);
  for (size_t n = 0; n < segments; ++n) {
    const HlsResult seg = pipeline.Segment(int(n));
    ASSERT_TRUE(seg.ok()) << n << ": " << seg.error;
    bytes += *seg.data;
  }
  const fs::path out = g_dir / "interlaced_576i_out.mp4";
  {
    FILE* f = std::fopen(out.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const FieldCounts c = Idet(out);
  ASSERT_GE(c.progressive, 0) << "idet said nothing";
  // Over 90 of the roughly 100 output frames must be progressive, and at most 5 may look
  // interlaced.
  EXPECT_GT(c.progressive, 90) << c.tff << " " << c.bff << " " << c.progressive;
  EXPECT_LE(c.tff + c.bff, 5) << c.tff << " " << c.bff << " " << c.progressive;
}

TEST(MediaHls, ConcurrentRequestsShareOneSegment) {
  auto source = Open("hevc_aac.mkv");
  const ProbeResult probe = Probe(*source);
  ASSERT_TRUE(probe.ok);
  // No demuxer is handed over here, so the pipeline opens the file itself.
  HlsPipeline pipeline(source, probe.info, MakePlan(probe.info));
  HlsResult a, b;
  // Both threads ask for the same segment at once.
  std::thread t1([&] { a = pipeline.Segment(1); });
  std::thread t2([&] { b = pipeline.Segment(1); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok() && b.ok());
  // The same buffer address proves the segment was made once and shared, not encoded twice.
  EXPECT_EQ(a.data.get(), b.data.get());
  // An index equal to the segment count is one past the last segment and must fail.
  EXPECT_FALSE(pipeline.Segment(static_cast<int>(pipeline.SegmentStarts().size())).ok());
}

// Serves a file but blocks reads past `limit` until cancelled.
class StallingSource : public ByteSource {
 public:
  StallingSource(std::shared_ptr<ByteSource> inner, uint64_t limit) : m_inner(std::move(inner)), m_limit(limit) {}
  uint64_t Size() override { return m_inner->Size(); }
  std::string Name() override { return m_inner->Name(); }
  // Any read whose end passes the limit marks the source stalled, wakes WaitStalled, then spins
  // until cancel is set and returns a failure with the same cancel text the tests expect. For
  // example, with limit 4096, a read at offset 4000 of 200 bytes stalls even though part of it
  // lies below the limit.
  ReadResult Read(uint64_t offset, void* buf, size_t max, const std::atomic<bool>& cancel) override {
    if (offset + max > m_limit) {
      {
        std::lock_guard lock(m_mutex);
        m_stalled = true;
      }
      // Notified after the lock is released, so the woken waiter does not block on the mutex
      // straight away.
      m_cv.notify_all();
      while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return ReadResult{0, false, "已取消"};
    }
    return m_inner->Read(offset, buf, max, cancel);
  }
  // The predicate form also returns at once if the stall happened before the wait began.
  void WaitStalled() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_stalled; });
  }

 private:
  std::shared_ptr<ByteSource> m_inner;
  uint64_t m_limit;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stalled = false;
};

// Serves a file; once cut, it ends at `end` (a download that stopped short).
class CutSource : public ByteSource {
 public:
  CutSource(std::shared_ptr<ByteSource> inner, uint64_t end) : m_inner(std::move(inner)), m_end(end) {}
  uint64_t Size() override { return m_inner->Size(); }
  std::string Name() override { return m_inner->Name(); }
  // Before the cut, reads pass straight through. After it, a read at or past m_end succeeds with
  // zero bytes, like an end of file. A read that straddles m_end is shortened: with end 1000,
  // offset 900 and max 200 it reads 100 bytes.
  ReadResult Read(uint64_t offset, void* buf, size_t max, const std::atomic<bool>& cancel) override {
    if (cut && offset + max > m_end) {
      if (offset >= m_end) return ReadResult{0, true, ""};
      max = m_end - offset;
    }
    return m_inner->Read(offset, buf, max, cancel);
  }
  // Atomic because pipeline workers may be reading while the test thread sets it.
  std::atomic<bool> cut{false};

 private:
  std::shared_ptr<ByteSource> m_inner;
  uint64_t m_end;
};

// A file that ends before its index says: segments past its end fail plainly;
// none is handed out empty as if it had been made.
TEST(MediaHls, SegmentsPastAShortEndFail) {
  for (const char* name : {"h264_ac3.mkv", "h264_aac.mp4", "h264_aac.ts"}) {
    SCOPED_TRACE(name);
    auto file = Open(name);
    // The cut falls at 55% of the file, about 5.5 s into the 10 s clip. Segment 3 (8 to 10 s) lies
    // wholly past it, and segment 2 (4 to 8 s) straddles it.
    auto source = std::make_shared<CutSource>(file, file->Size() * 55 / 100);
    const ProbeResult probe = Probe(*source);
    ASSERT_TRUE(probe.ok) << probe.error;
    // Nothing is made ahead of the requests: segment 3 is made after the cut.
    HlsOptions opt;
    opt.aheadSeconds = 0;
    HlsPipeline pipeline(source, probe.info, MakePlan(probe.info), opt);
    const HlsResult first = pipeline.Segment(0);
    ASSERT_TRUE(first.ok()) << first.error;
    // Set only after segment 0 is made, so the probe and the first segment see the whole file.
    source->cut = true;
    const HlsResult last = pipeline.Segment(3);  // 8-10 s
    EXPECT_FALSE(last.ok()) << last.data->size() << " bytes";
    for (int n = 1; n < 3; ++n) {
      const HlsResult seg = pipeline.Segment(n);
      // A middle segment may fail or may hold what was read before the end, but it must never
      // succeed with no bytes.
      EXPECT_TRUE(!seg.ok() || !seg.data->empty()) << n;
    }
  }
}

TEST(MediaHls, CancelReleasesProbeAndWaitingRequests) {
  auto file = Open("h264_ac3.mkv");
  {
    // The 4 KB limit makes the probe stall on its first read past the file's start.
    StallingSource stalling(file, 4096);
    std::atomic<bool> cancel{false};
    // Sets cancel only after the stall is seen, so Probe is certainly waiting inside Read when it
    // is cancelled.
    std::thread canceller([&] {
      stalling.WaitStalled();
      cancel = true;
    });
    const ProbeResult probe = Probe(stalling, &cancel);
    canceller.join();
    EXPECT_FALSE(probe.ok);
    EXPECT_EQ(probe.error, "已取消");
  }
  // Probed on the whole file, so only the pipeline's reads meet the stall.
  const ProbeResult probe = Probe(*file);
  ASSERT_TRUE(probe.ok);
  // The file's tail (Matroska Cues) never arrives: the request waits until cancelled.
  auto stalling = std::make_shared<StallingSource>(file, file->Size() / 2);
  auto pipeline = std::make_unique<HlsPipeline>(stalling, probe.info, MakePlan(probe.info));
  HlsResult result;
  std::thread request([&] { result = pipeline->Segment(0); });
  stalling->WaitStalled();
  // Must release the request thread blocked in Segment(0); join would otherwise hang.
  pipeline->Cancel();
  request.join();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error, "已取消");
  pipeline.reset();  // returns once no worker reads the source any more
  // Waits up to 10 s (1000 × 10 ms) for the pipeline's workers to drop their references. A count
  // of 1 means only the test still holds the source.
  for (int i = 0; i < 1000 && stalling.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stalling.use_count(), 1);
}

}  // namespace
