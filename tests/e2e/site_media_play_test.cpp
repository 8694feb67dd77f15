// Real releases on the cloud-play page, in the real browser engine: the site
// probes each file and plays what the engine cannot open or decode through
// HLS made by its media library. An H.264 + AC-3 MKV plays with sound, an
// HEVC MKV shows a picture, an AVI with MP3 (over http) plays, and a seek to 70 %
// plays on. The clips are made with the ffmpeg program (320x240, 20 s) and
// seeded on loopback; "正在播放" must only show once pictures and sound
// really decode.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "stream/Seeder.h"
#include "support/CloudPlayPage.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageProbes.h"

namespace {

struct Clip {
  const char* file;
  const char* codecs;  // ffmpeg's output options
};

// What the page's video says, read in one go.
struct VideoState {
  double time = 0, duration = 0;
  bool paused = true;
  int readyState = 0, error = 0, frames = 0, width = 0;
  double audioBytes = 0;
  QString plan, status, message, hlsError;
  std::string Describe() const {
    return QStringLiteral("plan=%1 t=%2/%3 paused=%4 rs=%5 err=%6 frames=%7 width=%8 audio=%9 status=\"%10\" "
                          "message=\"%11\" hls.js: %12")
        .arg(plan)
        .arg(time)
        .arg(duration)
        .arg(paused)
        .arg(readyState)
        .arg(error)
        .arg(frames)
        .arg(width)
        .arg(audioBytes)
        .arg(status, message, hlsError)
        .toStdString();
  }
};

class SiteMediaPlay : public lz::test::CloudPlayPageTest {
 protected:
  static void SetUpTestSuite() {
    s_clips = new QTemporaryDir;
    const std::string in =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
        "-f lavfi -i testsrc=size=320x240:rate=24:duration=20 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -g 48 -pix_fmt yuv420p ";
    const Clip clips[] = {
        {"h264_ac3.mkv", "-c:v libx264 -preset veryfast -c:a ac3"},
        {"hevc_aac.mkv", "-c:v libx265 -preset ultrafast -x265-params log-level=error:pools=1:frame-threads=1 -c:a aac"},
        {"h264_mp3.avi", "-c:v libx264 -preset veryfast -c:a libmp3lame"},
        {"h264_aac.mkv", "-c:v libx264 -preset veryfast -c:a aac"},
    };
    std::string script = "cd '" + s_clips->path().toStdString() + "'";
    for (const Clip& c : clips) script += " && " + in + c.codecs + " " + c.file;
    // Two sound tracks (two pitches, Chinese and English) and two Chinese
    // subtitle tracks, as dual-audio releases have them.
    std::ofstream(s_clips->filePath("chs.srt").toStdString()) << "1\n00:00:00,200 --> 00:00:59,000\n简体字幕\n";
    std::ofstream(s_clips->filePath("bi.srt").toStdString()) << "1\n00:00:00,200 --> 00:00:59,000\n双语字幕 Both\n";
    script +=
        " && ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
        "-f lavfi -i testsrc=size=320x240:rate=24:duration=30 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 "
        "-f lavfi -i sine=frequency=1760:sample_rate=48000:duration=30 -i chs.srt -i bi.srt "
        "-map 0 -map 1 -map 2 -map 3 -map 4 -g 48 -pix_fmt yuv420p -c:v libx264 -preset veryfast -c:a aac -ac 2 -c:s srt "
        "-metadata:s:a:0 language=chi -metadata:s:a:1 language=eng "
        "-metadata:s:s:0 language=chi -metadata:s:s:0 title=简体 "
        "-metadata:s:s:1 language=chi -metadata:s:s:1 title=简英双语 dual.mkv";
    s_made = std::system(script.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete s_clips;
    s_clips = nullptr;
  }

  void SetUp() override {
    CloudPlayPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(s_made) << "ffmpeg could not make the clips";
  }
  void TearDown() override { m_view.setUrl(QUrl("about:blank")); }

  static std::string ClipPath(const char* name) { return s_clips->filePath(name).toStdString(); }

  VideoState Read() {
    const QString js =
        "(function(){var v=document.getElementById('player'),m=window.LZ_MEDIA||{};"
        "if(!v)return '';return JSON.stringify({t:v.currentTime,d:v.duration||0,p:v.paused,rs:v.readyState,"
        "e:v.error?v.error.code:0,f:v.webkitDecodedFrameCount||0,w:v.videoWidth,a:v.webkitAudioDecodedByteCount||0,"
        "plan:m.plan||'',h:window.LZ_HLS_ERROR||'',s:document.getElementById('status').textContent,"
        "m:document.getElementById('message').innerText||''});})()";
    const QVariantMap o = QJsonDocument::fromJson(PageEval(m_view, js).toString().toUtf8()).object().toVariantMap();
    VideoState st;
    st.time = o.value("t").toDouble();
    st.duration = o.value("d").toDouble();
    st.paused = o.value("p").toBool();
    st.readyState = o.value("rs").toInt();
    st.error = o.value("e").toInt();
    st.frames = o.value("f").toInt();
    st.width = o.value("w").toInt();
    st.audioBytes = o.value("a").toDouble();
    st.plan = o.value("plan").toString();
    st.hlsError = o.value("h").toString();
    st.status = o.value("s").toString();
    st.message = o.value("m").toString();
    return st;
  }

  static QTemporaryDir* s_clips;
  static bool s_made;
};

QTemporaryDir* SiteMediaPlay::s_clips = nullptr;
bool SiteMediaPlay::s_made = false;

TEST_F(SiteMediaPlay, ReleasesTheEngineCannotOpenOrDecodePlayWithPictureAndSound) {
  struct Case {
    const char* what;
    const char* file;
    bool overHttp;        // an http link; else a magnet seeded on loopback
    const char* plan;     // what the probe decides
    const char* planStatus;
    double seekTo;        // a fraction of the duration to seek to once playing; 0: none
  };
  const Case cases[] = {
      {"H.264 + AC-3 MKV torrent", "h264_ac3.mkv", false, "audio", "正在转码音频 (AC-3 → Opus)", 0},
      {"HEVC MKV torrent", "hevc_aac.mkv", false, "video", "正在转码视频 (HEVC → H.264)", 0},
      {"AVI over http", "h264_mp3.avi", true, "audio", "正在转码音频 (MP3 → Opus)", 0},
      // The page loads hls.js with itself for an .mkv; this one plays as it
      // is, in the video itself.
      {"H.264 + AAC MKV over http", "h264_aac.mkv", true, "direct", "正在播放", 0},
      {"H.264 + AC-3 MKV torrent, seek to 70 %", "h264_ac3.mkv", false, "audio", "正在转码音频 (AC-3 → Opus)", 0.7},
  };
  lz::stream::Seeder seeder;
  QTemporaryDir seeded;
  lz::LoopbackServer files([&](httplib::Server& server) {
    // Typed as a well-configured server types them (the library says text/plain).
    server.set_file_extension_and_mimetype_mapping("mkv", "video/x-matroska");
    server.set_file_extension_and_mimetype_mapping("avi", "video/x-msvideo");
    server.set_mount_point("/clips", s_clips->path().toStdString());
  });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string link;
    if (c.overHttp) {
      link = files.Url(std::string("/clips/") + c.file);
    } else {
      // Each case its own torrent (the folder name makes the info hash new).
      const std::string dir = seeded.path().toStdString() + "/" + std::to_string(&c - cases);
      QDir().mkpath(QString::fromStdString(dir));
      std::ifstream in(ClipPath(c.file), std::ios::binary);
      std::ofstream(dir + "/" + c.file, std::ios::binary) << in.rdbuf();
      const lz::stream::SeedResult seed = seeder.Seed(dir, 16 * 1024);
      ASSERT_TRUE(seed.error.empty()) << seed.error;
      link = seed.magnet;
    }
    Open(link);

    // The plan, and its status line before the picture comes.
    VideoState st;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          st = Read();
          return !st.plan.isEmpty();
        },
        90000))
        << st.Describe();
    EXPECT_EQ(st.plan.toStdString(), c.plan) << st.Describe();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          st = Read();
          return st.status.contains(QString::fromUtf8(c.planStatus)) || st.status.contains(QStringLiteral("正在播放"));
        },
        10000))
        << st.Describe();

    // Pictures and sound really decode, the clock runs, and only then does
    // the page say it plays.
    const bool playing = QTest::qWaitFor(
        [&] {
          st = Read();
          if (st.status.contains(QStringLiteral("正在播放")) && (st.frames == 0 || st.width == 0 || st.audioBytes == 0))
            ADD_FAILURE() << "\"正在播放\" before pictures and sound decode: " << st.Describe();
          return st.time > 1.5 && !st.paused && st.error == 0 && st.frames > 0 && st.width > 0 && st.audioBytes > 0 &&
                 st.status.contains(QStringLiteral("正在播放"));
        },
        120000);
    ASSERT_TRUE(playing) << st.Describe();
    EXPECT_EQ(st.width, 320) << st.Describe();
    EXPECT_TRUE(st.message.isEmpty()) << st.Describe();

    if (c.seekTo > 0) {
      ASSERT_GT(st.duration, 15) << st.Describe();
      const double target = st.duration * c.seekTo;
      PageEval(m_view, QStringLiteral("document.getElementById('player').currentTime=%1").arg(target));
      const bool onwards = QTest::qWaitFor(
          [&] {
            st = Read();
            return st.time > target + 1.0 && !st.paused && st.error == 0;
          },
          60000);
      EXPECT_TRUE(onwards) << "after a seek to " << target << ": " << st.Describe();
    }
  }
}

// A release as users have it: a film and its Chinese subtitle (GBK) in one
// torrent folder. The page finds the subtitle, shows it as a text track that
// is on by default, and its cue shows while the film plays.
TEST_F(SiteMediaPlay, AReleaseTorrentPlaysWithItsChineseSubtitleShowing) {
  lz::stream::Seeder seeder;
  QTemporaryDir seeded;
  const std::string dir = seeded.path().toStdString() + "/Film.2024.1080p";
  QDir().mkpath(QString::fromStdString(dir));
  {
    std::ifstream in(ClipPath("h264_ac3.mkv"), std::ios::binary);
    std::ofstream(dir + "/Film.2024.1080p.mkv", std::ios::binary) << in.rdbuf();
  }
  // "你好，世界" in GBK, from 0.5 s to 15 s.
  std::ofstream(dir + "/Film.2024.1080p.chs.srt", std::ios::binary)
      << "1\r\n00:00:00,500 --> 00:00:15,000\r\n\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\r\n\r\n";
  std::ofstream(dir + "/Film.2024.1080p.nfo", std::ios::binary) << "release notes\n";
  const lz::stream::SeedResult seed = seeder.Seed(dir, 16 * 1024);
  ASSERT_TRUE(seed.error.empty()) << seed.error;
  Open(seed.magnet);

  const QString js =
      "(function(){var v=document.getElementById('player');if(!v)return '';var t=v.textTracks,out=[];"
      "for(var i=0;i<t.length;i++){var a=t[i].activeCues,c=t[i].cues;out.push({l:t[i].label,m:t[i].mode,"
      "n:c?c.length:-1,a:a&&a.length?a[0].text:''});}return JSON.stringify({t:v.currentTime,tracks:out});})()";
  QString state;
  const bool showing = QTest::qWaitFor(
      [&] {
        state = PageEval(m_view, js).toString();
        const QJsonObject o = QJsonDocument::fromJson(state.toUtf8()).object();
        for (const auto& t : o.value("tracks").toArray()) {
          const QJsonObject track = t.toObject();
          if (track.value("m").toString() == "showing" && track.value("a").toString() == QStringLiteral("你好，世界"))
            return true;
        }
        return false;
      },
      120000);
  EXPECT_TRUE(showing) << state.toStdString() << " / " << Read().Describe();
  EXPECT_TRUE(state.contains(QStringLiteral("简体中文"))) << state.toStdString();
}

// A dual-audio release with two Chinese subtitle tracks inside: exactly one
// subtitle shows (简体 first), the menu switches it, the sound menu switches
// to the English track and playing goes on from where it was; both choices
// are there again when the video is opened again, and key C steps on.
TEST_F(SiteMediaPlay, ADualAudioReleaseShowsOneSubtitleAndSwitchesTracks) {
  lz::stream::Seeder seeder;
  QTemporaryDir seeded;
  const std::string dir = seeded.path().toStdString() + "/Dual.Release";
  QDir().mkpath(QString::fromStdString(dir));
  {
    std::ifstream in(ClipPath("dual.mkv"), std::ios::binary);
    std::ofstream(dir + "/Dual.Release.mkv", std::ios::binary) << in.rdbuf();
  }
  const lz::stream::SeedResult seed = seeder.Seed(dir, 16 * 1024);
  ASSERT_TRUE(seed.error.empty()) << seed.error;
  Open(seed.magnet);

  // The tracks, their modes and the menus, in one go.
  const QString js =
      "(function(){var v=document.getElementById('player'),m=window.LZ_MEDIA||{};if(!v)return '{}';"
      "var t=v.textTracks,out=[],showing=[];for(var i=0;i<t.length;i++){var a=t[i].activeCues;"
      "if(t[i].mode==='showing')showing.push({l:t[i].label,a:a&&a.length?a[0].text:''});out.push(t[i].label);}"
      "var opts=function(id){var s=document.getElementById(id);return s?Array.prototype.map.call(s.options,"
      "function(o){return o.textContent+'='+o.value;}):[];};"
      "return JSON.stringify({t:v.currentTime,p:v.paused,tracks:out,showing:showing,subs:opts('submenu'),"
      "sounds:opts('soundmenu'),audio:m.audioStream,plan:m.plan||'',"
      "shownSound:(document.getElementById('soundmenubox')||{style:{}}).style.display});})()";
  QJsonObject o;
  auto read = [&] {
    o = QJsonDocument::fromJson(PageEval(m_view, js).toString().toUtf8()).object();
    return o;
  };
  auto dump = [&] { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); };
  auto showing = [&] { return o.value("showing").toArray(); };
  auto menuValue = [&](const char* menu, const QString& label) {
    for (const auto& x : o.value(menu).toArray()) {
      const QString s = x.toString();
      if (s.startsWith(label + "=")) return s.mid(label.size() + 1);
    }
    return QString();
  };
  auto choose = [&](const char* menu, const QString& value) {
    PageEval(m_view, QStringLiteral("(function(){var s=document.getElementById('%1');s.value='%2';"
                                    "s.dispatchEvent(new Event('change'));})()")
                         .arg(menu, value));
  };

  // Playing with the 简体 track on, and only that one.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        read();
        return o.value("t").toDouble() > 1 && showing().size() == 1 &&
               showing()[0].toObject().value("a").toString() == QStringLiteral("简体字幕");
      },
      120000))
      << dump();
  EXPECT_EQ(showing()[0].toObject().value("l").toString(), QStringLiteral("简体中文")) << dump();
  EXPECT_TRUE(o.value("tracks").toArray().contains(QStringLiteral("简英双语"))) << dump();
  EXPECT_EQ(o.value("plan").toString(), "direct") << dump();
  ASSERT_FALSE(menuValue("sounds", QStringLiteral("国语 (AAC)")).isEmpty()) << dump();
  const QString english = menuValue("sounds", QStringLiteral("English (AAC)"));
  ASSERT_FALSE(english.isEmpty()) << dump();
  EXPECT_NE(o.value("shownSound").toString(), "none") << dump();

  // The menu switches the subtitle: still one showing.
  const QString bilingual = menuValue("subs", QStringLiteral("简英双语"));
  ASSERT_FALSE(bilingual.isEmpty()) << dump();
  choose("submenu", bilingual);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        read();
        return showing().size() == 1 &&
               showing()[0].toObject().value("a").toString() == QStringLiteral("双语字幕 Both");
      },
      30000))
      << dump();

  // The sound menu: the English track through a new plan, from where it was.
  ASSERT_TRUE(QTest::qWaitFor([&] { return read().value("t").toDouble() > 4; }, 60000)) << dump();
  const double before = o.value("t").toDouble();
  choose("soundmenu", english);
  const bool switched = QTest::qWaitFor(
      [&] {
        read();
        return o.value("audio").toInt() == english.toInt() && o.value("plan").toString() != "direct" &&
               !o.value("p").toBool() && o.value("t").toDouble() > before + 0.5;
      },
      90000);
  EXPECT_TRUE(switched) << "before " << before << ": " << dump();
  EXPECT_LT(o.value("t").toDouble(), before + 10) << "it went on from where it was: " << dump();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        read();
        return showing().size() == 1 &&
               showing()[0].toObject().value("a").toString() == QStringLiteral("双语字幕 Both");
      },
      60000))
      << dump();

  // Opened again: both choices are kept.
  m_view.setUrl(QUrl("about:blank"));
  Open(seed.magnet);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        read();
        return o.value("audio").toInt() == english.toInt() && showing().size() == 1 &&
               showing()[0].toObject().value("l").toString() == QStringLiteral("简英双语") &&
               o.value("t").toDouble() > 0.5;
      },
      120000))
      << dump();

  // Key C: after the last track, subtitles off; then the first again.
  auto keyC = [&] {
    PageEval(m_view, "window.dispatchEvent(new KeyboardEvent('keydown',{key:'c',bubbles:true}))");
  };
  keyC();
  EXPECT_TRUE(QTest::qWaitFor([&] { return read().value("showing").toArray().isEmpty(); }, 10000)) << dump();
  keyC();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        read();
        return showing().size() == 1 && showing()[0].toObject().value("l").toString() == QStringLiteral("简体中文");
      },
      10000))
      << dump();
}

TEST_F(SiteMediaPlay, ASeasonPackPlaysItsFirstEpisodeThenTheNextByItself) {
  lz::stream::Seeder seeder;
  QTemporaryDir seeded;
  const std::string dir = seeded.path().toStdString() + "/Show";
  QDir().mkpath(QString::fromStdString(dir));
  // Short episodes; the second is the larger file, yet the first plays first.
  const std::string make =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -f lavfi -i testsrc=size=160x120:rate=24:duration=%d "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=%d -c:v libx264 -preset veryfast -pix_fmt yuv420p "
      "-c:a aac -movflags +faststart '%s'";
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd, make.c_str(), 2, 2, (dir + "/Show.S01E01.mp4").c_str());
  ASSERT_EQ(std::system(cmd), 0);
  std::snprintf(cmd, sizeof cmd, make.c_str(), 3, 3, (dir + "/Show.S01E02.mp4").c_str());
  ASSERT_EQ(std::system(cmd), 0);
  const lz::stream::SeedResult seed = seeder.Seed(dir, 16 * 1024);
  ASSERT_TRUE(seed.error.empty()) << seed.error;
  Open(seed.magnet);

  const QString state =
      "(function(){var v=document.getElementById('player'),n=document.getElementById('nextep'),"
      "now=document.querySelector('#files li.now');return JSON.stringify({t:v?v.currentTime:0,ended:v?v.ended:false,"
      "next:n?n.textContent:'',now:now?now.textContent:'',at:decodeURIComponent(location.search)});})()";
  QJsonObject o;
  auto read = [&] { o = QJsonDocument::fromJson(PageEval(m_view, state).toString().toUtf8()).object(); };
  // The first episode ends: the notice names the next one, 取消 stops it.
  ASSERT_TRUE(QTest::qWaitFor([&] { read(); return !o.value("next").toString().isEmpty(); }, 120000))
      << QJsonDocument(o).toJson().toStdString() << Read().Describe();
  EXPECT_TRUE(o.value("now").toString().contains("S01E01")) << QJsonDocument(o).toJson().toStdString();
  EXPECT_TRUE(o.value("next").toString().contains(QStringLiteral("即将播放下一集：Show/Show.S01E02.mp4")))
      << QJsonDocument(o).toJson().toStdString();
  const QString first = o.value("at").toString();
  PageEval(m_view, "document.getElementById('nextcancel').click(); true");
  QTest::qWait(6000);
  read();
  EXPECT_EQ(o.value("at").toString(), first);
  EXPECT_EQ(o.value("next").toString(), "");
  // Played to its end again, it goes on to the next episode by itself.
  PageEval(m_view, "(function(){var v=document.getElementById('player');v.currentTime=Math.max(0,v.duration-0.3);"
                   "v.play();return true;})()");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        read();
        return o.value("now").toString().contains("S01E02") && o.value("t").toDouble() > 0;
      },
      120000))
      << QJsonDocument(o).toJson().toStdString() << Read().Describe();
  EXPECT_TRUE(o.value("at").toString().contains("bt://" + QString::fromStdString(seed.infoHash), Qt::CaseInsensitive))
      << QJsonDocument(o).toJson().toStdString();
  // The last episode has no next one: its end shows no notice.
  ASSERT_TRUE(QTest::qWaitFor([&] { read(); return o.value("ended").toBool(); }, 60000))
      << QJsonDocument(o).toJson().toStdString() << Read().Describe();
  QTest::qWait(500);
  read();
  EXPECT_EQ(o.value("next").toString(), "");
}

}  // namespace
