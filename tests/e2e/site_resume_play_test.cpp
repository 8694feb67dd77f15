// Resuming on the cloud-play page, in the real browser engine: a 6-minute
// clip (over http from a loopback server) is played, moved to 3:20 and
// paused; the page then goes to another video and the site is restarted.
// Opening the first clip again starts at 3:20 and says so ("从 03:20 继续播放"),
// and "从头播放" starts it over and forgets the position. A 2-minute clip
// never resumes. The clips are made with the ffmpeg program (160x120, 5 fps,
// no sound), so that they are small and quick to make.
#include <gtest/gtest.h>
#include <httplib.h>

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
#include <thread>

#include "support/PageProbes.h"

namespace {

// What the page shows, read in one go.
struct PageState {
  // playedFrom: where the first stretch the video really played began (a
  // seek made as playing starts leaves an empty range at 0).
  double time = 0, duration = 0, playedFrom = -1;
  bool paused = true;
  int readyState = 0, error = 0;
  bool noticeShown = false;
  QString notice, restartButton, status, message;
  std::string Describe() const {
    return QStringLiteral("t=%1/%2 played from %3 paused=%4 rs=%5 err=%6 notice(%7)=\"%8\" button=\"%9\" "
                          "status=\"%10\" message=\"%11\"")
        .arg(time)
        .arg(duration)
        .arg(playedFrom)
        .arg(paused)
        .arg(readyState)
        .arg(error)
        .arg(noticeShown)
        .arg(notice, restartButton, status, message)
        .toStdString();
  }
};

class SiteResumePlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_clips = new QTemporaryDir;
    auto clip = [](int seconds, const char* name) {
      return "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -f lavfi -i testsrc=size=160x120:rate=5:duration=" +
             std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -movflags +faststart " +
             name;
    };
    const std::string script =
        "cd '" + s_clips->path().toStdString() + "' && " + clip(360, "long.mp4") + " && " + clip(120, "short.mp4");
    s_made = std::system(script.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete s_clips;
    s_clips = nullptr;
  }

  void SetUp() override {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
    ASSERT_TRUE(s_made) << "ffmpeg could not make the clips";
    m_files.set_mount_point("/clips", s_clips->path().toStdString());
    m_filesPort = m_files.bind_to_any_port("127.0.0.1");
    ASSERT_GT(m_filesPort, 0);
    m_filesThread = std::thread([this] { m_files.listen_after_bind(); });
    StartSite();
    m_view.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    m_view.resize(1000, 760);
    m_view.show();
  }
  void TearDown() override {
    m_view.setUrl(QUrl("about:blank"));
    StopSite();
    if (m_filesThread.joinable()) {
      m_files.stop();
      m_filesThread.join();
    }
  }

  // The site on a new port each time, keeping its positions in the test's folder.
  void StartSite() {
    m_port = FreeLoopbackPort();
    m_site.setProcessChannelMode(QProcess::ForwardedChannels);
    m_site.start(QStringLiteral(LZ_BINARY_DIR "/site/lanzhoubox-site"),
                 {"--port", QString::number(m_port), "--cache", m_cache.path(), "--data-dir", m_data.path(),
                  "--local-only"});
    ASSERT_TRUE(m_site.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(httplib::Client("127.0.0.1", m_port).Get("/bb1.html")); }, 10000));
  }
  void StopSite() {
    if (m_site.state() == QProcess::NotRunning) return;
    m_site.terminate();
    m_site.waitForFinished(30000);
  }

  std::string ClipLink(const char* name) const {
    return "http://127.0.0.1:" + std::to_string(m_filesPort) + "/clips/" + name;
  }

  void Open(const std::string& link) {
    const QUrl url = QUrl::fromEncoded(
        QByteArray::fromStdString("http://127.0.0.1:" + std::to_string(m_port) + "/index.php?u=" + link),
        QUrl::TolerantMode);
    QSignalSpy spy(&m_view, &QWebEngineView::loadFinished);
    m_view.load(url);
    ASSERT_TRUE(spy.wait(30000));
  }

  PageState Read() {
    const QString js =
        "(function(){var v=document.getElementById('player');if(!v)return '';"
        "var r=document.getElementById('resume'),n=document.getElementById('resumetext'),"
        "b=document.getElementById('restart');"
        "return JSON.stringify({t:v.currentTime,d:v.duration||0,pf:(function(){var r=v.played,f=-1;for(var i=0;i<r.length;i++)if(r.end(i)-r.start(i)>0.1&&(f<0||r.start(i)<f))"
        "f=r.start(i);return f;})(),"
        "p:v.paused,rs:v.readyState,e:v.error?v.error.code:0,"
        "shown:!!r&&getComputedStyle(r).display!=='none',n:n?n.textContent:'',b:b?b.textContent:'',"
        "s:document.getElementById('status').textContent,m:document.getElementById('message').innerText||''});})()";
    const QVariantMap o = QJsonDocument::fromJson(PageEval(m_view, js).toString().toUtf8()).object().toVariantMap();
    PageState st;
    st.time = o.value("t").toDouble();
    st.duration = o.value("d").toDouble();
    st.playedFrom = o.value("pf").toDouble();
    st.paused = o.value("p").toBool();
    st.readyState = o.value("rs").toInt();
    st.error = o.value("e").toInt();
    st.noticeShown = o.value("shown").toBool();
    st.notice = o.value("n").toString();
    st.restartButton = o.value("b").toString();
    st.status = o.value("s").toString();
    st.message = o.value("m").toString();
    return st;
  }

  // Waits until the video plays on past `from` seconds and has played a
  // stretch long enough to count (the first frames after a start or a seek
  // move currentTime before `played` holds a range worth reading).
  PageState WaitPlaying(double from) {
    PageState st;
    const bool playing = QTest::qWaitFor(
        [&] {
          st = Read();
          return st.time > from && st.playedFrom >= 0 && !st.paused && st.readyState >= 3 && st.error == 0 &&
                 st.duration > 0;
        },
        90000);
    EXPECT_TRUE(playing) << st.Describe();
    return st;
  }

  // Where the site says `link` starts, as the page asks it (no Origin: the guard lets the test through).
  double SavedStart(const std::string& link) {
    auto r = httplib::Client("127.0.0.1", m_port)
                 .Get(("/play/position?u=" + httplib::detail::encode_query_param(link)).c_str());
    if (!r || r->status != 200) return -1;
    return QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value("start").toDouble(-1);
  }

  static QTemporaryDir* s_clips;
  static bool s_made;
  QTemporaryDir m_cache, m_data;
  httplib::Server m_files;
  int m_filesPort = 0;
  std::thread m_filesThread;
  QProcess m_site;
  int m_port = 0;
  QWebEngineView m_view;
};

QTemporaryDir* SiteResumePlay::s_clips = nullptr;
bool SiteResumePlay::s_made = false;

TEST_F(SiteResumePlay, AVideoContinuesWhereItStoppedAfterTheSiteRestarts) {
  const std::string longClip = ClipLink("long.mp4"), shortClip = ClipLink("short.mp4");

  // The 6-minute clip, moved to 3:20 and paused there: the pause saves the position.
  Open(longClip);
  PageState st = WaitPlaying(0.5);
  EXPECT_FALSE(st.noticeShown) << "a first play says nothing about resuming: " << st.Describe();
  PageEval(m_view, "var v=document.getElementById('player');v.currentTime=200;v.pause();");
  double saved = -1;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        saved = SavedStart(longClip);
        return saved > 0;
      },
      20000))
      << "saved start " << saved << "; " << Read().Describe();
  EXPECT_NEAR(saved, 200, 0.5) << Read().Describe();

  // Another video, moved to its middle and paused: 2 minutes are too short to resume.
  Open(shortClip);
  WaitPlaying(0.5);
  PageEval(m_view, "var v=document.getElementById('player');v.currentTime=60;");
  WaitPlaying(60);
  PageEval(m_view, "document.getElementById('player').pause()");

  // The site restarts; the first clip continues at 3:20 and the page says so.
  StopSite();
  ASSERT_NO_FATAL_FAILURE(StartSite());
  Open(longClip);
  st = WaitPlaying(0);
  EXPECT_GE(st.playedFrom, 195) << st.Describe();
  EXPECT_LE(st.playedFrom, 205) << st.Describe();
  EXPECT_TRUE(st.noticeShown) << st.Describe();
  EXPECT_EQ(st.notice, QStringLiteral("从 03:20 继续播放")) << st.Describe();
  EXPECT_EQ(st.restartButton, QStringLiteral("从头播放")) << st.Describe();

  // "从头播放": back to the beginning, and the site forgets the position.
  PageEval(m_view, "document.getElementById('restart').click()");
  EXPECT_TRUE(QTest::qWaitFor([&] { return SavedStart(longClip) == 0; }, 20000)) << SavedStart(longClip);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        st = Read();
        return st.time < 30 && !st.noticeShown;
      },
      20000))
      << st.Describe();

  // Moved on while playing and left at once: the page going away saves it.
  PageEval(m_view, "document.getElementById('player').currentTime=250;");

  // The 2-minute clip starts from the beginning, with no notice.
  Open(shortClip);
  st = WaitPlaying(0);
  EXPECT_GE(st.playedFrom, 0) << st.Describe();
  EXPECT_LT(st.playedFrom, 2) << st.Describe();
  EXPECT_FALSE(st.noticeShown) << st.Describe();
  EXPECT_EQ(SavedStart(shortClip), 0);
  saved = -1;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        saved = SavedStart(longClip);
        return saved > 0;
      },
      20000));
  // It plays on from 250 s until the next page takes its place.
  EXPECT_GE(saved, 250);
  EXPECT_LT(saved, 300);
}

}  // namespace
