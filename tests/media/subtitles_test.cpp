// Subtitle files and embedded text tracks to WebVTT: encodings, formats,
// the time base of tracks inside a video, and which files go with a video.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/ByteSource.h"
#include "media/MediaInfo.h"
#include "media/SubtitleCharset.h"
#include "media/SubtitleDiscovery.h"
#include "media/Subtitles.h"

namespace lz::media {
namespace {

namespace fs = std::filesystem;

std::string Encode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  EXPECT_NE(cd, (iconv_t)-1) << charset;
  std::string out(utf8.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = out.data();
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), size_t(-1)) << charset;
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

const std::string kSimplifiedSrt =
    "1\r\n00:00:01,000 --> 00:00:03,500\r\n你好，欢迎来到我们的城市。今天天气很好，我们一起去公园散步吧。\r\n\r\n"
    "2\r\n00:00:04,000 --> 00:00:06,250\r\n<i>这是一个关于时间和记忆的故事</i>\r\n他说：“我会回来的。”\r\n\r\n"
    "3\r\n00:01:02,003 --> 00:01:04,000\r\n<font color=\"#ffff00\">我们必须在天黑之前离开这里</font>\r\n";
const std::string kSimplifiedVtt =
    "WEBVTT\n\n00:00:01.000 --> 00:00:03.500\n你好，欢迎来到我们的城市。今天天气很好，我们一起去公园散步吧。\n\n"
    "00:00:04.000 --> 00:00:06.250\n<i>这是一个关于时间和记忆的故事</i>\n他说：“我会回来的。”\n\n"
    "00:01:02.003 --> 00:01:04.000\n我们必须在天黑之前离开这里\n\n";
const std::string kTraditionalSrt =
    "1\n00:00:01,000 --> 00:00:03,500\n你好，歡迎來到我們的城市。今天天氣很好，我們一起去公園散步吧。\n\n"
    "2\n00:00:04,000 --> 00:00:06,250\n這是一個關於時間和記憶的故事，他說我會回來的。\n";
const std::string kTraditionalVtt =
    "WEBVTT\n\n00:00:01.000 --> 00:00:03.500\n你好，歡迎來到我們的城市。今天天氣很好，我們一起去公園散步吧。\n\n"
    "00:00:04.000 --> 00:00:06.250\n這是一個關於時間和記憶的故事，他說我會回來的。\n\n";

TEST(SubtitleFiles, EncodingsAndFormatsToExactWebVtt) {
  const std::string tiny = "1\n00:00:01,000 --> 00:00:02,000\n你好\n";  // 4 bytes of Chinese in GBK
  const std::string ass =
      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:05.00,0:00:07.50,Default,,0,0,0,,{\\an8\\fs30}第二句, 带逗号\\N{\\i1}second{\\i0} & <more>\n"
      "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,not shown\n"
      "Dialogue: 0,0:00:01.20,0:00:02.00,Default,,0,0,0,,第一句\\h!{\\p1}m 0 0 l 100 0 100 100{\\p0}\n"
      "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\pos(10,10)}\n";
  const std::string microDvd = "{1}{1}25\n{25}{50}第一行|第二行\n{100}{150}{y:i}斜体\n";
  const std::string vtt = "\xEF\xBB\xBFWEBVTT - 标题\r\n\r\nNOTE 注释\r\n\r\nintro\r\n00:05.000 --> 00:06.000 line:0\r\n<c.yellow>黄</c>\r\n\r\n"
                          "00:00:01.000 --> 00:00:02.000\r\n先\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string name;
    std::string charset;
    std::string vtt;
  } cases[] = {
      {"GBK", Encode(kSimplifiedSrt, "GBK"), "a.srt", "GB18030", kSimplifiedVtt},
      {"Big5", Encode(kTraditionalSrt, "BIG5"), "a.srt", "Big5", kTraditionalVtt},
      {"UTF-8", kSimplifiedSrt, "a.srt", "UTF-8", kSimplifiedVtt},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + kSimplifiedSrt, "a.srt", "UTF-8", kSimplifiedVtt},
      {"UTF-16LE with BOM", Encode("\xEF\xBB\xBF" + kSimplifiedSrt, "UTF-16LE"), "a.srt", "UTF-16LE", kSimplifiedVtt},
      {"UTF-16BE with BOM", Encode("\xEF\xBB\xBF" + kTraditionalSrt, "UTF-16BE"), "a.srt", "UTF-16BE", kTraditionalVtt},
      {"UTF-16LE without BOM", Encode(kSimplifiedSrt, "UTF-16LE"), "a.srt", "UTF-16LE", kSimplifiedVtt},
      {"40-byte GBK", Encode(tiny, "GBK"), "a.srt", "GB18030", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n你好\n\n"},
      {"ASS with styling", Encode(ass, "GBK"), "a.ass", "GB18030",
       "WEBVTT\n\n00:00:01.200 --> 00:00:02.000\n第一句\xC2\xA0!\n\n"
       "00:00:05.000 --> 00:00:07.500\n第二句, 带逗号\n<i>second</i> &amp; &lt;more&gt;\n\n"},
      {"MicroDVD at its own rate", microDvd, "a.sub", "UTF-8",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n第一行\n第二行\n\n00:00:04.000 --> 00:00:06.000\n斜体\n\n"},
      {"WebVTT normalised", vtt, "a.vtt", "UTF-8",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n先\n\n00:00:05.000 --> 00:00:06.000 line:0\n<c.yellow>黄</c>\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.bytes.size() < 50, std::string(c.what) == "40-byte GBK");
    EXPECT_EQ(DetectSubtitleCharset(c.bytes), c.charset);
    const SubtitleParse p = ParseSubtitleFile(c.bytes, c.name);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(ToWebVtt(p.cues), c.vtt);
  }
}

TEST(SubtitleFiles, MicroDvdWithoutARateUsesTheDefaultAndBadFilesSayWhy) {
  const SubtitleParse p = ParseSubtitleFile("{0}{24}a\n{2398}{2500}b\n", "x.sub");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.cues.size(), 2u);
  EXPECT_NEAR(p.cues[1].start, 2398 / 23.976, 1e-9);
  EXPECT_NEAR(p.cues[0].end, 24 / 23.976, 1e-9);
  // A picture subtitle (VobSub) named .sub, a file of nothing, an SRT with no text.
  const std::string vobsub("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 14);
  for (const std::string& bad : {vobsub, std::string(), std::string("1\n00:00:01,000 --> 00:00:02,000\n\n")}) {
    const SubtitleParse r = ParseSubtitleFile(bad, "x.sub");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(SubtitleFiles, SrtWithoutBlankLinesAndWindows) {
  const SubtitleParse p = ParseSubtitleFile(
      "1\n00:00:01,000 --> 00:00:02,000\none\n2\n00:00:03,000 --> 00:00:04,000\ntwo --> three\n\n3\n0:00:10.5 --> 0:00:12\nfour\n",
      "x.srt");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(ToWebVtt(p.cues),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n\n00:00:03.000 --> 00:00:04.000\ntwo --&gt; three\n\n"
            "00:00:10.500 --> 00:00:12.000\nfour\n\n");
  const std::vector<Cue> w = CuesInWindow(p.cues, 3.5, 10.5);
  ASSERT_EQ(w.size(), 1u);  // "two" is still showing at 3.5; "four" starts at the window's end
  EXPECT_EQ(w[0].text, "two --&gt; three");
}

// --- embedded tracks --------------------------------------------------------

class Clips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("lz_subs_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "subs.srt") << "1\n00:00:01,000 --> 00:00:02,500\n第一句 <i>one</i>\n\n"
                                       "2\n00:00:04,000 --> 00:00:05,000\n第二句\n\n"
                                       "3\n00:00:08,000 --> 00:00:09,000\n第三句\n";
    for (const char* codec : {"srt", "ass"}) {
      const std::string out = (dir / (std::string(codec) + ".mkv")).string();
      const std::string cmd =
          "ffmpeg -v error -y -f lavfi -i testsrc=duration=10:size=160x120:rate=25 -f lavfi -i sine=duration=10 -i " +
          (dir / "subs.srt").string() +
          " -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -g 25 -c:a aac -c:s " + codec +
          " -metadata:s:s:0 language=chi -metadata:s:s:0 title=简体 " + out;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // The video stream's first timestamp, as a player sees it.
  static double VideoStart(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    EXPECT_EQ(avformat_open_input(&ctx, path.c_str(), nullptr, nullptr), 0);
    avformat_find_stream_info(ctx, nullptr);
    double start = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        start = ctx->streams[i]->start_time * av_q2d(ctx->streams[i]->time_base);
    avformat_close_input(&ctx);
    return start;
  }

  static fs::path dir;
};
fs::path Clips::dir;

TEST_F(Clips, EmbeddedSrtAndAssCuesShareTheVideosTimeBase) {
  for (const char* codec : {"srt", "ass"}) {
    SCOPED_TRACE(codec);
    const std::string path = (dir / (std::string(codec) + ".mkv")).string();
    auto source = OpenFileSource(path);
    ASSERT_TRUE(source);
    const ProbeResult probe = Probe(*source);
    ASSERT_TRUE(probe.ok) << probe.error;
    const auto tracks = EmbeddedTextTracks(probe.info);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(LanguageOfTags(tracks[0]->title + " " + tracks[0]->language).label, "简体中文");
    // The muxer moved the picture (and the text with it) by the sound's
    // priming: a cue stays on the frame it was written for.
    const double shift = VideoStart(path);
    EXPECT_GT(shift, 0.0);
    std::atomic<bool> cancel{false};
    const EmbeddedCues all = CuesOfEmbeddedTrack(*source, tracks[0]->index, 0, 100, false, cancel);
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_TRUE(all.ended);
    ASSERT_EQ(all.cues.size(), 3u);
    EXPECT_EQ(all.cues[0].text, "第一句 <i>one</i>");
    const double starts[] = {1, 4, 8}, ends[] = {2.5, 5, 9};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(all.cues[i].start, starts[i] + shift, 0.002);
      EXPECT_NEAR(all.cues[i].end, ends[i] + shift, 0.002);
    }
    // Through HLS the page's time starts at the file's start time.
    const EmbeddedCues hls = CuesOfEmbeddedTrack(*source, tracks[0]->index, 0, 100, true, cancel);
    ASSERT_TRUE(hls.ok);
    ASSERT_EQ(hls.cues.size(), 3u);
    EXPECT_NEAR(hls.cues[1].start, 4 + shift - HlsOrigin(probe.info), 0.002);
    // A window in the middle: only what shows there, read after a seek.
    const EmbeddedCues mid = CuesOfEmbeddedTrack(*source, tracks[0]->index, 3.5, 6, false, cancel);
    ASSERT_TRUE(mid.ok);
    ASSERT_EQ(mid.cues.size(), 1u);
    EXPECT_EQ(mid.cues[0].text, "第二句");
    EXPECT_FALSE(mid.ended);
    EXPECT_EQ(mid.readUntil, 6);
  }
}

// --- discovery --------------------------------------------------------------

TEST(SubtitleDiscovery, NamesToOrderAndLabels) {
  struct Case {
    const char* what;
    std::string video;
    std::vector<std::string> paths;
    bool onlyVideo;
    std::vector<std::pair<std::string, std::string>> expected;  // path, label
  } cases[] = {
      {"release with tags",
       "Movie.2019/Movie.2019.1080p.mkv",
       {"Movie.2019/Movie.2019.1080p.eng.srt", "Movie.2019/Movie.2019.1080p.cht.ass", "Movie.2019/Movie.2019.1080p.mkv",
        "Movie.2019/Movie.2019.1080p.chs.ass", "Movie.2019/Movie.2019.1080p.简英.srt", "Movie.2019/readme.txt"},
       true,
       {{"Movie.2019/Movie.2019.1080p.chs.ass", "简体中文"},
        {"Movie.2019/Movie.2019.1080p.简英.srt", "简英双语"},
        {"Movie.2019/Movie.2019.1080p.cht.ass", "繁体中文"},
        {"Movie.2019/Movie.2019.1080p.eng.srt", "英文"}}},
      {"Subs folder and stem prefix",
       "Show/Show.S01E01.720p.mp4",
       {"Show/Show.S01E01.720p.mp4", "Show/Show.S01E02.720p.mp4", "Show/Subs/Show.S01E01.zh-TW.srt",
        "Show/Subs/Show.S01E01.zh-CN.srt", "Show/Subs/Show.S01E02.zh-CN.srt", "Show/Subs/Show.S01E01/3_English.srt",
        "Show/Show.S01E01.720p.srt"},
       false,
       {{"Show/Subs/Show.S01E01.zh-CN.srt", "简体中文"},
        {"Show/Subs/Show.S01E01.zh-TW.srt", "繁体中文"},
        {"Show/Subs/Show.S01E01/3_English.srt", "英文"},
        {"Show/Show.S01E01.720p.srt", "Show.S01E01.720p.srt"}}},
      {"gb/big5 tags, VobSub left out, unknown tag shown",
       "film.avi",
       {"film.avi", "film.gb.srt", "film.big5.srt", "film.sub", "film.idx", "film.fr.srt", "film.director.srt"},
       true,
       {{"film.gb.srt", "简体中文"}, {"film.big5.srt", "繁体中文"}, {"film.fr.srt", "法文"},
        {"film.director.srt", "director"}}},
      {"one video: any subtitle counts",
       "Pack/video.mkv",
       {"Pack/video.mkv", "Pack/字幕/中文字幕.ass", "Pack/字幕/繁體.ass"},
       true,
       {{"Pack/字幕/中文字幕.ass", "中文"}, {"Pack/字幕/繁體.ass", "繁体中文"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = MatchSubtitleFiles(c.video, c.paths, c.onlyVideo);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.expected[i].first);
      EXPECT_EQ(got[i].label, c.expected[i].second);
      EXPECT_EQ(c.paths[got[i].input], got[i].path);
    }
  }
  EXPECT_EQ(LanguageOfTags("Chinese (Traditional)").lang, "zh-Hant");
  EXPECT_EQ(LanguageOfTags("chs&eng").label, "简英双语");
  EXPECT_EQ(LanguageOfTags("eng").lang, "en");
  EXPECT_EQ(LanguageOfTags("1080p").lang, "");
}

TEST(SubtitleDiscovery, AddressesBesideAnHttpVideo) {
  const auto a = SubtitleAddressesFor("http://host:8080/dir/Film.2020.mkv?token=1#t=5");
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].url, "http://host:8080/dir/Film.2020.chs.srt?token=1");
  EXPECT_EQ(a[0].label, "简体中文");
  EXPECT_EQ(a[1].url, "http://host:8080/dir/Film.2020.zh.srt?token=1");
  EXPECT_EQ(a[2].url, "http://host:8080/dir/Film.2020.srt?token=1");
  EXPECT_EQ(a[2].label, "Film.2020.srt");
  EXPECT_EQ(a[4].url, "http://host:8080/dir/Film.2020.vtt?token=1");
  EXPECT_TRUE(SubtitleAddressesFor("http://host/").empty());
  EXPECT_TRUE(SubtitleAddressesFor("http://host/dir.v2/noext").empty());
}

}  // namespace
}  // namespace lz::media
