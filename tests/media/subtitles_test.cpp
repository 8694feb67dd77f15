// Subtitle files and embedded text tracks to WebVTT: encodings, formats,
// the time base of tracks inside a video, and which files go with a video.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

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

// Converts UTF-8 text to charset with iconv and returns the bytes written. Four output bytes per
// input byte plus 4 is more than any target here needs. The UTF-16LE and UTF-16BE targets write no
// BOM, so the cases that need one put a UTF-8 BOM in front before converting.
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

// CRLF line ends, italic and font tags, and a cue past the first minute.
const std::string kSimplifiedSrt =
    "1\r\n00:00:01,000 --> 00:00:03,500\r\n你好，欢迎来到我们的城市。今天天气很好，我们一起去公园散步吧。\r\n\r\n"
    "2\r\n00:00:04,000 --> 00:00:06,250\r\n<i>这是一个关于时间和记忆的故事</i>\r\n他说：“我会回来的。”\r\n\r\n"
    "3\r\n00:01:02,003 --> 00:01:04,000\r\n<font color=\"#ffff00\">我们必须在天黑之前离开这里</font>\r\n";
// In the expected WebVTT, CRLF becomes LF, the comma before milliseconds becomes a dot, <i> is
// kept, and the font tag is removed around its text.
const std::string kSimplifiedVtt =
    "WEBVTT\n\n00:00:01.000 --> 00:00:03.500\n你好，欢迎来到我们的城市。今天天气很好，我们一起去公园散步吧。\n\n"
    "00:00:04.000 --> 00:00:06.250\n<i>这是一个关于时间和记忆的故事</i>\n他说：“我会回来的。”\n\n"
    "00:01:02.003 --> 00:01:04.000\n我们必须在天黑之前离开这里\n\n";
// LF line ends only; used for the Big5 and UTF-16BE cases.
const std::string kTraditionalSrt =
    "1\n00:00:01,000 --> 00:00:03,500\n你好，歡迎來到我們的城市。今天天氣很好，我們一起去公園散步吧。\n\n"
    "2\n00:00:04,000 --> 00:00:06,250\n這是一個關於時間和記憶的故事，他說我會回來的。\n";
const std::string kTraditionalVtt =
    "WEBVTT\n\n00:00:01.000 --> 00:00:03.500\n你好，歡迎來到我們的城市。今天天氣很好，我們一起去公園散步吧。\n\n"
    "00:00:04.000 --> 00:00:06.250\n這是一個關於時間和記憶的故事，他說我會回來的。\n\n";

TEST(SubtitleFiles, EncodingsAndFormatsToExactWebVtt) {
  const std::string tiny = "1\n00:00:01,000 --> 00:00:02,000\n你好\n";  // 4 bytes of Chinese in GBK
  // The ASS script covers these cases: an override block dropped, \N turned into a line break, \h
  // turned into a no-break space, a drawing between \p1 and \p0 removed, a Comment event skipped,
  // and a Dialogue that is only an override giving no cue. Events out of time order come out
  // sorted.
  const std::string ass =
      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:05.00,0:00:07.50,Default,,0,0,0,,{\\an8\\fs30}第二句, 带逗号\\N{\\i1}second{\\i0} & <more>\n"
      "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,not shown\n"
      "Dialogue: 0,0:00:01.20,0:00:02.00,Default,,0,0,0,,第一句\\h!{\\p1}m 0 0 l 100 0 100 100{\\p0}\n"
      "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\pos(10,10)}\n";
  // The {1}{1}25 line sets 25 frames per second, so {25}{50} is 1 to 2 s and {100}{150} is 4 to 6
  // s. "|" splits lines, and the {y:i} code is dropped from the text.
  const std::string microDvd = "{1}{1}25\n{25}{50}第一行|第二行\n{100}{150}{y:i}斜体\n";
  // Covers a BOM, a title after WEBVTT, a NOTE block, a cue identifier, cue settings kept on the
  // timing line, class spans kept, and cues sorted by start.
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
    // Only the 40-byte case is under 50 bytes, so charset detection is also tried on a very short
    // input.
    EXPECT_EQ(c.bytes.size() < 50, std::string(c.what) == "40-byte GBK");
    // GBK input is expected to be reported as GB18030.
    EXPECT_EQ(DetectSubtitleCharset(c.bytes), c.charset);
    const SubtitleParse p = ParseSubtitleFile(c.bytes, c.name);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(ToWebVtt(p.cues), c.vtt);
  }
}

TEST(SubtitleFiles, MicroDvdWithoutARateUsesTheDefaultAndBadFilesSayWhy) {
  // With no rate line, frame numbers are divided by 23.976; frame 2398 is about 100.02 s.
  const SubtitleParse p = ParseSubtitleFile("{0}{24}a\n{2398}{2500}b\n", "x.sub");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.cues.size(), 2u);
  EXPECT_NEAR(p.cues[1].start, 2398 / 23.976, 1e-9);
  EXPECT_NEAR(p.cues[0].end, 24 / 23.976, 1e-9);
  // A picture subtitle (VobSub) named .sub, a file of nothing, an SRT with no text.
  const std::string vobsub("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 14);
  // Each bad input must fail and say why, not give an empty cue list.
  for (const std::string& bad : {vobsub, std::string(), std::string("1\n00:00:01,000 --> 00:00:02,000\n\n")}) {
    const SubtitleParse r = ParseSubtitleFile(bad, "x.sub");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(SubtitleFiles, SrtWithoutBlankLinesAndWindows) {
  // Cue 2 follows cue 1 with no blank line between them. Cue 2's text contains "-->" that must not
  // be read as timing, and cue 3's times have a dot, fewer digits and no hours padding.
  const SubtitleParse p = ParseSubtitleFile(
      "1\n00:00:01,000 --> 00:00:02,000\none\n2\n00:00:03,000 --> 00:00:04,000\ntwo --> three\n\n3\n0:00:10.5 --> 0:00:12\nfour\n",
      "x.srt");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(ToWebVtt(p.cues),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n\n00:00:03.000 --> 00:00:04.000\ntwo --&gt; three\n\n"
            "00:00:10.500 --> 00:00:12.000\nfour\n\n");
  // Cue 2 (3 to 4 s) overlaps 3.5. Cue 1 ended at 2 s, and cue 3 starting at exactly 10.5 is left
  // out, so the window's end is exclusive.
  const std::vector<Cue> w = CuesInWindow(p.cues, 3.5, 10.5);
  ASSERT_EQ(w.size(), 1u);  // "two" is still showing at 3.5; "four" starts at the window's end
  EXPECT_EQ(w[0].text, "two --&gt; three");
}

// --- hostile files ----------------------------------------------------------

// An address-space bound for the hostile cases, put back afterwards: a
// conversion that kept a copy per line or per cue would fail here instead
// of taking the machine's memory.
class AddressSpaceLimit {
 public:
  // Lowers only the soft limit, to bytes or to the hard limit if that is smaller. The hard limit
  // is never raised.
  explicit AddressSpaceLimit(rlim_t bytes) {
    getrlimit(RLIMIT_AS, &m_old);
    rlimit lim = m_old;
    lim.rlim_cur = m_old.rlim_max == RLIM_INFINITY ? bytes : std::min<rlim_t>(bytes, m_old.rlim_max);
    setrlimit(RLIMIT_AS, &lim);
  }
  // Puts the saved limits back when the scope ends, so tests run afterwards are not bound.
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_old); }

 private:
  rlimit m_old{};
};

// Appends whole units until the size reaches bytes, so the result can pass bytes by less than one
// unit. With "-->" and 10 bytes, it is 12 bytes long.
std::string Repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// Every case is close to the size limit: a conversion quadratic in a line or
// in the file (the old one took 168 s for 4 MB of "<") would run past the
// test's timeout, a linear one takes a fraction of a second.
TEST(SubtitleFiles, HostileFilesAreRefusedOrConvertedWithinBounds) {
  // 64 KiB under the file size limit, leaving room for the SRT or ASS header in front.
  constexpr std::size_t kBig = kMaxSubtitleFileBytes - 64 * 1024;
  const std::string srtHead = "1\n00:00:01,000 --> 00:00:02,000\n";
  const std::string assHead =
      "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,";
  std::string microDvd;  // 500,000 cues
  // Frame numbers 2i and 2i + 1 give each cue its own time. The loop stops at whichever bound
  // comes first.
  for (int i = 0; microDvd.size() < kBig && i < 500000; ++i)
    microDvd += "{" + std::to_string(2 * i) + "}{" + std::to_string(2 * i + 1) + "}a\n";
  std::string gbk;  // 30,000 cues of Chinese text
  // Writes times as mm:ss from i. For example, i = 75 gives 00:01:15,000 --> 00:01:15,500, and the
  // minutes wrap every hour.
  for (int i = 0; i < 30000; ++i)
    gbk += std::to_string(i + 1) + "\n00:" + (i / 60 % 60 < 10 ? "0" : "") + std::to_string(i / 60 % 60) + ":" +
           (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ",000 --> 00:" + (i / 60 % 60 < 10 ? "0" : "") +
           std::to_string(i / 60 % 60) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
           ",500\n第" + std::to_string(i) + "句：今天晚上的月亮特别圆\n\n";
  gbk = Encode(gbk, "GBK");
  std::string manyCues;  // blank-line bomb: a timing line and nothing else, over and over
  manyCues = Repeat("00:00:01,000 --> 00:00:02,000\n\n", kBig);

  struct Case {
    const char* what;
    std::string bytes;
    std::string name;
    bool ok;
    std::size_t maxCues;      // cues kept, the closing notice included
    const char* firstText;    // the first cue starts with this ("" = not checked)
  } cases[] = {
      {"one line of <", srtHead + Repeat("<", kBig), "a.srt", true, 1, "&lt;&lt;&lt;"},
      {"one line of >-->", srtHead + Repeat("-->", kBig), "a.srt", true, 1, "--&gt;--&gt;"},
      {"ASS override openers without a close", assHead + Repeat("{\\", kBig), "a.ass", true, 1, "{\\{\\"},
      {"ASS one override block as long as the file", assHead + Repeat("{\\i1", kBig) + "}text", "a.ass", true, 1,
       "<i>text"},
      {"ASS line breaks", assHead + Repeat("a\\N", kBig), "a.ass", true, 1, "a\na\n"},
      {"SRT line of 100k tags", srtHead + Repeat("<font color=\"red\">x</font>", 100000 * 25), "a.srt", true, 1, "xxxx"},
      {"SRT line of ASS blocks without a close", srtHead + Repeat("{\\an8", kBig), "a.srt", true, 1, "{\\an8{"},
      {"ASS line of 100k style toggles", assHead + Repeat("{\\i1}x{\\i0}y", 100000 * 12), "a.ass", true, 1,
       "<i>x</i>y<i>x</i>y"},
      {"MicroDVD of 500,000 cues", microDvd, "a.sub", true, kMaxCues + 1, "a"},
      {"MicroDVD codes without a close", "{1}{2}" + Repeat("{y:", kBig), "a.sub", true, 1, "{y:{y:"},
      {"WebVTT cue of a million lines", "WEBVTT\n\n00:01.000 --> 00:02.000\n" + Repeat("line\n", kBig), "a.vtt", true,
       1, "line\nline\n"},
      {"GBK file of 30,000 cues", gbk, "a.srt", true, kMaxCues + 1, "第0句：今天晚上的月亮特别圆"},
      {"timing lines without text", manyCues, "a.srt", false, 0, ""},
      {"a file of newlines", srtHead + std::string(kBig, '\n'), "a.srt", false, 0, ""},
      {"20 MB", srtHead + Repeat("字", 20u << 20), "a.srt", false, 0, ""},
  };
  // 3 GiB of address space for the whole loop; the limit is lifted when the test returns.
  AddressSpaceLimit limit(3ull << 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SubtitleParse p = ParseSubtitleFile(c.bytes, c.name);
    ASSERT_EQ(p.ok, c.ok) << p.error;
    if (!c.ok) {
      EXPECT_FALSE(p.error.empty());
      // Only inputs over the size limit are held to this exact message.
      if (c.bytes.size() > kMaxSubtitleFileBytes) EXPECT_EQ(p.error, "字幕文件太大（超过 8 MB）");
      continue;
    }
    ASSERT_FALSE(p.cues.empty());
    EXPECT_LE(p.cues.size(), c.maxCues);
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(p.cues[0].text.rfind(c.firstText, 0), 0u) << p.cues[0].text.substr(0, 80);
    std::size_t text = 0;
    for (const Cue& cue : p.cues) {
      EXPECT_LE(cue.text.size(), kMaxCueTextBytes);
      std::size_t lineStart = 0;
      for (std::size_t nl; (nl = cue.text.find('\n', lineStart)) != std::string::npos; lineStart = nl + 1)
        EXPECT_LE(nl - lineStart, kMaxCueLineBytes + 3);
      EXPECT_LE(cue.text.size() - lineStart, kMaxCueLineBytes + 3);
      text += cue.text.size();
    }
    EXPECT_LE(text, kMaxCueTextTotal + 1024);
    const std::string vtt = ToWebVtt(p.cues);
    EXPECT_TRUE(IsStrictUtf8(vtt));
    EXPECT_EQ(vtt.find("\n\n\n"), std::string::npos);  // no cue text line is blank
    // Only the cases that hit the cue limit reach kMaxCues + 1 cues, the last of them being the
    // notice.
    if (p.cues.size() == c.maxCues && c.maxCues > 1) {
      // The first cues are kept; the last one says the rest is left out.
      EXPECT_EQ(p.notice, "字幕条数太多（超过 20000 条），后面的字幕没有显示");
      EXPECT_EQ(p.cues.back().text, p.notice);
      // The notice starts no earlier than the last kept cue ends, so it does not overlap it.
      EXPECT_GE(p.cues.back().start, p.cues[p.cues.size() - 2].end);
    } else {
      EXPECT_EQ(p.notice, "");
    }
  }
}

TEST(SubtitleFiles, LongLinesAreCutWhereNothingIsLeftInHalf) {
  // A line of Chinese (3-byte characters) and entities cut at the line limit.
  const SubtitleParse p = ParseSubtitleFile(
      "1\n00:00:01,000 --> 00:00:02,000\n" + Repeat("中&", 3 * kMaxCueLineBytes) + "\nshort\n", "a.srt");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.cues.size(), 1u);
  const std::string& t = p.cues[0].text;
  const std::size_t nl = t.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(t.substr(nl), "\nshort");
  const std::string first = t.substr(0, nl);
  EXPECT_LE(first.size(), kMaxCueLineBytes + 3);
  // The cut must land within 16 bytes under the limit, so only a little is dropped to avoid
  // splitting.
  EXPECT_GT(first.size(), kMaxCueLineBytes - 16);
  EXPECT_TRUE(IsStrictUtf8(first));
  EXPECT_EQ(first.substr(first.size() - 3), "…");
  const std::string body = first.substr(0, first.size() - 3);
  // The kept text must end on a whole "&amp;" or a whole "中", never inside either.
  EXPECT_TRUE(body.size() >= 5 && (body.substr(body.size() - 5) == "&amp;" || body.substr(body.size() - 3) == "中"))
      << body.substr(body.size() - 8);
  // A WebVTT line (taken as written) is cut the same way, not dropped.
  const SubtitleParse vtt =
      ParseSubtitleFile("WEBVTT\n\n00:01.000 --> 00:02.000\n<b>" + Repeat("字", 3 * kMaxCueLineBytes) + "</b>\n", "a.vtt");
  ASSERT_TRUE(vtt.ok);
  ASSERT_EQ(vtt.cues.size(), 1u);
  EXPECT_EQ(vtt.cues[0].text.rfind("<b>字字", 0), 0u);
  // The last 6 bytes are one 3-byte character followed by the 3-byte "…".
  EXPECT_EQ(vtt.cues[0].text.substr(vtt.cues[0].text.size() - 6), "字…");
  EXPECT_LE(vtt.cues[0].text.size(), kMaxCueLineBytes + 3);
}

// --- embedded tracks --------------------------------------------------------

class Clips : public ::testing::Test {
 protected:
  // The directory name carries the process id. The one SRT is muxed into srt.mkv and ass.mkv,
  // alongside video and AAC sound, with language chi and a title on the subtitle stream.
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
    // The title and the language tag are joined, as the track menu does, before the language is
    // read from them.
    EXPECT_EQ(LanguageOfTags(tracks[0]->title + " " + tracks[0]->language).label, "简体中文");
    // The muxer moved the picture (and the text with it) by the sound's
    // priming: a cue stays on the frame it was written for.
    const double shift = VideoStart(path);
    EXPECT_GT(shift, 0.0);
    std::atomic<bool> cancel{false};
    // A 0 to 100 s window covers the whole 10 s file, so the read must reach the end. The false
    // argument gives file times rather than HLS times.
    const EmbeddedCues all = CuesOfEmbeddedTrack(*source, tracks[0]->index, 0, 100, false, cancel);
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_TRUE(all.ended);
    ASSERT_EQ(all.cues.size(), 3u);
    EXPECT_EQ(all.cues[0].text, "第一句 <i>one</i>");
    // Cue times as written in subs.srt, before the muxer's shift.
    const double starts[] = {1, 4, 8}, ends[] = {2.5, 5, 9};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(all.cues[i].start, starts[i] + shift, 0.002);
      EXPECT_NEAR(all.cues[i].end, ends[i] + shift, 0.002);
    }
    // Through HLS the page's time starts at the file's start time.
    const EmbeddedCues hls = CuesOfEmbeddedTrack(*source, tracks[0]->index, 0, 100, true, cancel);
    ASSERT_TRUE(hls.ok);
    ASSERT_EQ(hls.cues.size(), 3u);
    // With HLS times, every start is measured from HlsOrigin instead of zero.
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

TEST_F(Clips, AWindowOfAnEmbeddedTrackKeepsWhatAFileKeepsAndSaysWhereItStopped) {
  // 25,000 cues 2 ms apart: a window from 0 to 100 s holds more than a window keeps.
  const fs::path srt = dir / "dense.srt";
  {
    std::ofstream out(srt);
    char buf[96];
    // Cue i starts at 2i ms and lasts 1 ms. For example, i = 24999 starts at 00:00:49,998, so all
    // 25000 cues fit in 50 s.
    for (int i = 0; i < 25000; ++i) {
      const int ms = 2 * i;
      std::snprintf(buf, sizeof buf, "%d\n00:%02d:%02d,%03d --> 00:%02d:%02d,%03d\nc%d\n\n", i + 1, ms / 60000,
                    ms / 1000 % 60, ms % 1000, (ms + 1) / 60000, (ms + 1) / 1000 % 60, (ms + 1) % 1000, i);
      out << buf;
    }
  }
  const std::string mkv = (dir / "dense.mkv").string();
  const std::string cmd = "ffmpeg -v error -y -i " + srt.string() + " -c:s srt " + mkv;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto source = OpenFileSource(mkv);
  ASSERT_TRUE(source);
  std::atomic<bool> cancel{false};
  const EmbeddedCues first = CuesOfEmbeddedTrack(*source, 0, 0, 100, false, cancel);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_LE(first.cues.size(), kMaxCues);
  EXPECT_GT(first.cues.size(), kMaxCues - 100);
  EXPECT_FALSE(first.ended);
  // With cues every 2 ms, stopping after about kMaxCues cues puts readUntil near 2 ms × kMaxCues,
  // inside these bounds.
  EXPECT_GT(first.readUntil, 35);
  EXPECT_LT(first.readUntil, 45);
  // No kept cue starts at or after the stop point, so the next window can begin there.
  for (const Cue& c : first.cues) EXPECT_LT(c.start, first.readUntil);
  // The next window starts where this one stopped: together they have every cue.
  const EmbeddedCues second = CuesOfEmbeddedTrack(*source, 0, first.readUntil, 100, false, cancel);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_TRUE(second.ended);
  std::set<std::string> texts;
  for (const EmbeddedCues* w : {&first, &second})
    for (const Cue& c : w->cues) texts.insert(c.text);
  // Every cue text is distinct, so 25000 entries in the set means no cue was lost between the two
  // windows. A cue read by both windows is counted once.
  EXPECT_EQ(texts.size(), 25000u);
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
    // The third argument is true in the cases described as one video in the folder, and false in
    // the Show case, which holds two episodes.
    const auto got = MatchSubtitleFiles(c.video, c.paths, c.onlyVideo);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.expected[i].first);
      EXPECT_EQ(got[i].label, c.expected[i].second);
      // input is the index of the match in the paths given, and it must point back to the same
      // path.
      EXPECT_EQ(c.paths[got[i].input], got[i].path);
    }
  }
  EXPECT_EQ(LanguageOfTags("Chinese (Traditional)").lang, "zh-Hant");
  EXPECT_EQ(LanguageOfTags("chs&eng").label, "简英双语");
  EXPECT_EQ(LanguageOfTags("eng").lang, "en");
  // A resolution tag carries no language.
  EXPECT_EQ(LanguageOfTags("1080p").lang, "");
}

// Release names and container tags as menus show them; Chinese ranks first.
TEST(TrackLabels, SubtitleAndSoundTracksAreLabelledInChinese) {
  struct SubCase {
    const char* language;
    const char* title;
    const char* label;
    const char* lang;
  } subs[] = {
      {"chi", "简体", "简体中文", "zh-Hans"},     {"chi", "简英双语", "简英双语", "zh-Hans"},
      {"chi", "繁體", "繁体中文", "zh-Hant"},     {"", "chs", "简体中文", "zh-Hans"},
      {"", "cht", "繁体中文", "zh-Hant"},         {"", "chs&eng", "简英双语", "zh-Hans"},
      {"chi", "双语", "中英双语", "zh"},          {"chi", "", "中文", "zh"},
      {"eng", "", "英文", "en"},                  {"eng", "Commentary", "英文（Commentary）", "en"},
      {"jpn", "", "日文", "ja"},                  {"", "Signs", "Signs", ""},
      {"und", "", "und", ""},                     {"", "", "字幕 3", ""},
  };
  for (const SubCase& c : subs) {
    SCOPED_TRACE(std::string(c.language) + "/" + c.title);
    // The third argument is the track number; it appears only in the last case's fallback label.
    EXPECT_EQ(EmbeddedSubtitleLabel(c.language, c.title, 3), c.label);
    EXPECT_EQ(LanguageOfTags(std::string(c.title) + " " + c.language).lang, c.lang);
  }
  // Ranks put Simplified before Simplified-English, that before Traditional, and any Chinese
  // before English.
  EXPECT_LT(LanguageOfTags("简体").rank, LanguageOfTags("简英双语").rank);
  EXPECT_LT(LanguageOfTags("简英双语").rank, LanguageOfTags("繁體").rank);
  EXPECT_LT(LanguageOfTags("繁體").rank, LanguageOfTags("eng").rank);

  struct AudioCase {
    const char* language;
    const char* title;
    const char* codec;
    int channels;
    const char* label;
  } sounds[] = {
      {"chi", "", "ac3", 6, "国语 (AC-3 5.1)"},      {"eng", "", "aac", 2, "English (AAC)"},
      {"", "国语", "eac3", 8, "国语 (E-AC-3 7.1)"},  {"yue", "", "dts", 6, "粤语 (DTS 5.1)"},
      {"chi", "粤语", "aac", 2, "粤语 (AAC)"},       {"jpn", "", "flac", 2, "日语 (FLAC)"},
      {"", "Director", "opus", 1, "Director (Opus 单声道)"}, {"und", "", "pcm_s16le", 2, "音轨 2 (PCM)"},
  };
  for (const AudioCase& c : sounds) {
    SCOPED_TRACE(std::string(c.language) + "/" + c.title);
    // The last argument is the track number, shown only when nothing else names the track.
    EXPECT_EQ(AudioTrackLabel(c.language, c.title, c.codec, c.channels, 2), c.label);
  }
}

TEST(SubtitleDiscovery, ManyFilesOfOneLanguageAreToldApartByName) {
  std::vector<std::string> paths = {"Pack/video.mkv"};
  // 20000 subtitle files with the same language tag.
  for (int i = 0; i < 20000; ++i) paths.push_back("Pack/字幕/chs." + std::to_string(i) + ".srt");
  const auto got = MatchSubtitleFiles("Pack/video.mkv", paths, true);
  ASSERT_EQ(got.size(), 20000u);
  std::set<std::string> labels;
  for (const auto& m : got) labels.insert(m.label);
  EXPECT_EQ(labels.size(), 20000u);
  EXPECT_EQ(got[0].label, "简体中文");
  // The first match keeps the plain label. The others add their file name in full-width brackets,
  // so all 20000 labels differ.
  EXPECT_EQ(got[1].label, "简体中文（" + got[1].path.substr(got[1].path.rfind('/') + 1) + "）");
}

TEST(SubtitleDiscovery, AddressesBesideAnHttpVideo) {
  // Each address keeps the query, drops the fragment and replaces the video's extension with a
  // subtitle name.
  const auto a = SubtitleAddressesFor("http://host:8080/dir/Film.2020.mkv?token=1#t=5");
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].url, "http://host:8080/dir/Film.2020.chs.srt?token=1");
  EXPECT_EQ(a[0].label, "简体中文");
  EXPECT_EQ(a[1].url, "http://host:8080/dir/Film.2020.zh.srt?token=1");
  EXPECT_EQ(a[2].url, "http://host:8080/dir/Film.2020.srt?token=1");
  EXPECT_EQ(a[2].label, "Film.2020.srt");
  EXPECT_EQ(a[4].url, "http://host:8080/dir/Film.2020.vtt?token=1");
  // An address with no file name, or with no extension to replace, gives no subtitle addresses.
  EXPECT_TRUE(SubtitleAddressesFor("http://host/").empty());
  EXPECT_TRUE(SubtitleAddressesFor("http://host/dir.v2/noext").empty());
}

}  // namespace
}  // namespace lz::media
