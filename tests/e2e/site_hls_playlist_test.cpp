// An HLS playlist copied as the link, on the cloud-play page in the real
// browser engine: a VOD list and a live window (no end tag) of H.264 + AAC
// TS segments play, and every request the playlist's server sees came
// through the site's relay (libcurl sends no browser User-Agent), never from
// the page itself. A playlist naming the site itself or a local file does
// not play, and the page says why.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/CloudPlayPage.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageProbes.h"

namespace {

// One request that the playlist's server logged: the path it asked for and its User-Agent header,
// which may be empty.
struct Seen {
  std::string path, agent;
};

// A snapshot of the player, filled by Read; Describe turns it into the text printed when a check
// fails.
struct PageState {
  double time = 0;
  bool paused = true;
  int error = 0, frames = 0;
  QString kind, status, message, hlsError;
  std::string Describe() const {
    // The last arg call takes three strings at once, filling %6, %7 and %8 in order.
    return QStringLiteral("kind=%1 t=%2 paused=%3 err=%4 frames=%5 status=\"%6\" message=\"%7\" hls.js: %8")
        .arg(kind)
        .arg(time)
        .arg(paused)
        .arg(error)
        .arg(frames)
        .arg(status, message, hlsError)
        .toStdString();
  }
};

class SiteHlsPlaylist : public lz::test::CloudPlayPageTest {
 protected:
  // Makes a 6 s clip as HLS: -hls_time 2 with -g 48 at 24 fps puts a keyframe every 2 s, so
  // segments can be cut at about 2 s each, and -hls_list_size 0 keeps every segment in vod.m3u8,
  // followed by the end tag.
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir;
    const std::string make = "cd '" + s_dir->path().toStdString() +
                             "' && ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
                             "-f lavfi -i testsrc=size=320x240:rate=24:duration=6 "
                             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -g 48 -pix_fmt yuv420p "
                             "-c:v libx264 -preset veryfast -c:a aac -f hls -hls_time 2 -hls_list_size 0 "
                             "-hls_segment_filename 'seg%d.ts' vod.m3u8";
    // A failure is only recorded here; SetUp turns it into a fatal failure for each test.
    s_made = std::system(make.c_str()) == 0;
    if (!s_made) return;
    std::ifstream in(s_dir->filePath("vod.m3u8").toStdString());
    std::stringstream vod;
    vod << in.rdbuf();
    const std::string text = vod.str();
    // The live list is the VOD text cut just before #EXT-X-ENDLIST; if the tag were absent, find
    // gives npos and substr copies the whole text.
    std::ofstream(s_dir->filePath("live.m3u8").toStdString()) << text.substr(0, text.find("#EXT-X-ENDLIST"));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    CloudPlayPageTest::SetUp();
    // A skipped or failed base setup returns first, so a skip is not reported as an ffmpeg
    // failure.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(s_made) << "ffmpeg could not make the segments";
  }
  void TearDown() override { m_view.setUrl(QUrl("about:blank")); }

  // A playlist of one segment at `segment`, written beside the others.
  static void WritePlaylist(const std::string& name, const std::string& segment) {
    // The file lands in the same folder as the segments, so the /hls mount serves it too.
    std::ofstream(s_dir->filePath(QString::fromStdString(name)).toStdString())
        << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n"
        << segment << "\n#EXT-X-ENDLIST\n";
  }

  PageState Read() {
    const QString js =
        "(function(){var v=document.getElementById('player'),m=window.LZ_MEDIA||{};"
        "if(!v)return '';return JSON.stringify({t:v.currentTime,p:v.paused,e:v.error?v.error.code:0,"
        "f:v.webkitDecodedFrameCount||0,k:m.kind||'',h:window.LZ_HLS_ERROR||'',"
        "s:document.getElementById('status').textContent,m:document.getElementById('message').innerText||''});})()";
    // If the page has no player element, the script returns an empty string; the parsed object is
    // then empty and every field takes its zero value, so paused reads false but frames stays 0.
    const QVariantMap o = QJsonDocument::fromJson(PageEval(m_view, js).toString().toUtf8()).object().toVariantMap();
    PageState st;
    st.time = o.value("t").toDouble();
    st.paused = o.value("p").toBool();
    st.error = o.value("e").toInt();
    st.frames = o.value("f").toInt();
    st.kind = o.value("k").toString();
    st.hlsError = o.value("h").toString();
    st.status = o.value("s").toString();
    st.message = o.value("m").toString();
    return st;
  }

  // Shared by all tests in the suite, created in SetUpTestSuite and deleted in TearDownTestSuite.
  static QTemporaryDir* s_dir;
  static bool s_made;
};

QTemporaryDir* SiteHlsPlaylist::s_dir = nullptr;
bool SiteHlsPlaylist::s_made = false;

TEST_F(SiteHlsPlaylist, VodAndLivePlaylistsPlayWithEveryRequestThroughTheRelay) {
  // Guards seen, since the logger runs on the server's threads while the test reads it on this
  // one.
  std::mutex mutex;
  std::vector<Seen> seen;
  lz::LoopbackServer files([&](httplib::Server& server) {
    server.set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
    server.set_file_extension_and_mimetype_mapping("ts", "video/mp2t");
    server.set_mount_point("/hls", s_dir->path().toStdString());
    server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back({req.path, req.get_header_value("User-Agent")});
    });
  });

  // Both lists are served by the same server; seen is cleared before each one, so only that list's
  // requests are checked.
  for (const char* list : {"vod.m3u8", "live.m3u8"}) {
    SCOPED_TRACE(list);
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.clear();
    }
    Open(files.Url(std::string("/hls/") + list));
    PageState st;
    // The time first seen while frames decode; the wait passes only once the clock has run more
    // than 1 s past it, e.g. first 0.4 passes at 1.5.
    double first = -1;
    const bool playing = QTest::qWaitFor(
        [&] {
          st = Read();
          if (st.paused || st.frames == 0 || st.error) return false;
          if (first < 0) first = st.time;
          return st.time > first + 1.0;
        },
        90000);
    ASSERT_TRUE(playing) << st.Describe();
    EXPECT_EQ(st.kind.toStdString(), "hls-playlist") << st.Describe();

    std::lock_guard<std::mutex> lock(mutex);
    int segments = 0;
    for (const Seen& s : seen) {
      // The size check keeps substr in range for paths shorter than the suffix.
      if (s.path.size() > 3 && s.path.substr(s.path.size() - 3) == ".ts") ++segments;
      // The page's own requests carry the browser's User-Agent.
      EXPECT_EQ(s.agent.find("Mozilla"), std::string::npos) << s.path << " was fetched by the page, not the relay";
    }
    // At least one segment must have been fetched, and every fetch passed the User-Agent check
    // above.
    EXPECT_GE(segments, 1);
  }
}

TEST_F(SiteHlsPlaylist, APlaylistNamingTheSiteOrALocalFileDoesNotPlay) {
  lz::LoopbackServer files([&](httplib::Server& server) {
    server.set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
    server.set_file_extension_and_mimetype_mapping("ts", "video/mp2t");
    server.set_mount_point("/hls", s_dir->path().toStdString());
  });
  // One playlist names a page on the site itself, the other a local file URL; each has a single
  // segment entry and an end tag.
  WritePlaylist("self.m3u8", Base() + "/bb1.html");
  WritePlaylist("local.m3u8", "file:///etc/passwd");
  for (const char* list : {"self.m3u8", "local.m3u8"}) {
    SCOPED_TRACE(list);
    Open(files.Url(std::string("/hls/") + list));
    PageState st;
    const bool said = QTest::qWaitFor(
        [&] {
          st = Read();
          // Only the page's message ends the wait; after it, no frame may have decoded.
          return st.message.contains(QStringLiteral("无法播放这个播放列表"));
        },
        90000);
    EXPECT_TRUE(said) << st.Describe();
    EXPECT_EQ(st.frames, 0) << st.Describe();
  }
}

}  // namespace
