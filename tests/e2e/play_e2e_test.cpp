// Links that really play: the real MainWindow with its browser views and its
// clipboard monitor on the X clipboard, the box's own site (lanzhoubox-site
// from the build) on loopback, a link copied by another program and "播 放"
// clicked in the play-choice dialog. The cloud-play page's
// <video> is read through the browser engine (readyState, currentTime,
// paused, error): playing means a frame is there, the clock is not paused
// and currentTime moves on.
//
// tests/data/play.webm is the test's own video (20 s, 320x240 VP8 + Opus, a
// moving test pattern on magenta), made once with
//   ffmpeg -f lavfi -i color=c=0xff00ff:s=320x240:r=15:d=20 -f lavfi -i testsrc2=s=128x96:r=15:d=20
//     -f lavfi -i sine=frequency=660:duration=20:sample_rate=48000
//     -filter_complex "[0][1]overlay=x='mod(t*40,192)':y=72[v]" -map "[v]" -map 2
//     -c:v libvpx -b:v 40k -deadline good -g 30 -c:a libopus -b:a 12k -ac 1
//     -cues_to_front 1 -reserve_index_space 4096 play.webm
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/QtClipboard.h"
#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "stream/LoopbackTracker.h"
#include "stream/Seeder.h"
#include "support/MainWindowFixture.h"
#include "support/SiteProcess.h"
#include "support/X11Windows.h"
#include "ui/PlayChoiceDialog.h"

namespace lz {
namespace {

#define NEEDS_DISPLAY() \
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)"

QByteArray FixtureVideo() {
  QFile f(QStringLiteral(LZ_SOURCE_DIR "/tests/data/play.webm"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An HTTP server that knows nothing of Range: every GET gets the whole file
// with 200, and the connection closes after it.
class NoRangeServer {
 public:
  explicit NoRangeServer(QByteArray body) : m_body(std::move(body)) {
    m_fd = test::ListenLoopback(m_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~NoRangeServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  int Port() const { return m_port; }
  int Served() const { return m_served; }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      timeval tv{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      QByteArray request;
      char buf[4096];
      while (!request.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, int(n));
      }
      QByteArray reply =
          "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nContent-Length: " + QByteArray::number(m_body.size()) +
          "\r\nConnection: close\r\n\r\n";
      if (!request.startsWith("HEAD ")) reply += m_body;
      for (qsizetype sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(c, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
      }
      ++m_served;
      ::close(c);
    }
  }

  QByteArray m_body;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_served{0};
  std::thread m_thread;
};

// What the cloud-play page shows, read from the page.
struct PageState {
  QString url;
  bool hasVideo = false;
  int readyState = 0;
  double currentTime = 0;
  bool paused = true;
  int error = 0;
  QString status;
  QString message;
  bool Playing() const { return hasVideo && readyState >= 2 && !paused && error == 0 && currentTime > 0; }
  std::string Describe() const {
    return QStringLiteral(
               "page %1: video=%2 readyState=%3 currentTime=%4 paused=%5 error=%6 status=\"%7\" message=\"%8\"")
        .arg(url)
        .arg(hasVideo)
        .arg(readyState)
        .arg(currentTime)
        .arg(paused)
        .arg(error)
        .arg(status, message)
        .toStdString();
  }
};

class PlayInTheBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_site = new test::SiteProcess; }
  static void TearDownTestSuite() {
    delete s_site;
    s_site = nullptr;
  }

  void SetUp() override {
    NEEDS_DISPLAY();
    ASSERT_TRUE(s_site->Running()) << "the site did not start";
    // Nothing playable on the clipboard at start.
    m_copy.start("xclip", {"-selection", "clipboard", "-quiet"});
    ASSERT_TRUE(m_copy.waitForStarted(10000));
    m_copy.write("nothing to play");
    m_copy.closeWriteChannel();
    m_box = std::make_unique<MainWindowFixture>(
        [this](MainWindowServices& s) {
          s.makeView = QtPageView::Factory();
          s.clipboard = &m_clipboard;
          s_site->UseAsEndpoints();
        },
        /*stopMonitorTimer=*/false);
    MainWindow& w = *m_box->window;
    w.resize(1021, 680);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }

  void TearDown() override {
    m_box.reset();
    m_copy.kill();
    m_copy.waitForFinished();
  }

  QWebEngineView* Page() { return static_cast<QtPageView&>(m_box->window->View(ViewId::互联网浏览器A)).WebView(); }

  // Another program (xclip) copies the link; the box's clipboard monitor
  // sees it on its own timer and opens the play-choice dialog, where "播 放"
  // is clicked through the X server (the dialog's modal loop runs the
  // timer that clicks).
  void CopyAndPressPlay(const std::string& link) {
    m_copy.kill();
    m_copy.waitForFinished();
    m_copy.start("xclip", {"-selection", "clipboard", "-quiet"});
    ASSERT_TRUE(m_copy.waitForStarted(10000));
    m_copy.write(link.c_str());
    m_copy.closeWriteChannel();

    bool pressed = false;
    QTimer clicker;
    clicker.setInterval(50);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
      PlayChoiceDialog* d = m_box->window->ActivePlayChoiceDialog();
      if (!d || !d->isVisible() || pressed) return;
      pressed = true;
      test::ClickPlayInDialog(QString::number(d->winId()));
    });
    clicker.start();
    const bool played = QTest::qWaitFor(
        [&] { return pressed && !m_box->window->ActivePlayChoiceDialog() && Read().url.contains("/index.php?u="); },
        60000);
    clicker.stop();
    ASSERT_TRUE(pressed) << "the play-choice dialog did not open for " << link;
    ASSERT_TRUE(played) << "\"播 放\" did not open the cloud-play page for " << link << "; " << Read().Describe();
  }

  PageState Read() {
    const QVariant v = QtDocumentAccess::RunScriptAndWait(
        Page(),
        "(function () { var v = document.querySelector('video'), s = document.getElementById('status'),"
        " m = document.getElementById('message');"
        " return JSON.stringify({url: location.href, has: !!v, rs: v ? v.readyState : 0, t: v ? v.currentTime : 0,"
        " paused: v ? v.paused : true, err: v && v.error ? v.error.code : 0,"
        " status: s ? s.textContent : '', message: m ? m.textContent : ''}); })()",
        5000);
    const QJsonObject o = QJsonDocument::fromJson(v.toString().toUtf8()).object();
    PageState st;
    st.url = o["url"].toString();
    st.hasVideo = o["has"].toBool();
    st.readyState = o["rs"].toInt();
    st.currentTime = o["t"].toDouble();
    st.paused = o["paused"].toBool(true);
    st.error = o["err"].toInt();
    st.status = o["status"].toString();
    st.message = o["message"].toString();
    return st;
  }

  // Waits (bounded, generously: the machine may be busy) until the page's
  // video plays, then checks that its clock moves on.
  void ExpectPlaying(const char* what) {
    PageState st;
    const bool playing = QTest::qWaitFor(
        [&] {
          st = Read();
          return st.Playing();
        },
        120000);
    ASSERT_TRUE(playing) << what << " never played; " << st.Describe();
    const double first = st.currentTime;
    const bool advancing = QTest::qWaitFor(
        [&] {
          st = Read();
          return st.currentTime >= first + 1.0;
        },
        30000);
    EXPECT_TRUE(advancing) << what << ": currentTime stayed near " << first << "; " << st.Describe();
    EXPECT_FALSE(st.paused) << st.Describe();
    EXPECT_EQ(st.error, 0) << st.Describe();
  }

  void SaveScreenshot(const QString& name) {
    MainWindow& w = *m_box->window;
    const QPoint at = w.mapToGlobal(QPoint(0, 0));
    if (QScreen* screen = QGuiApplication::primaryScreen())
      screen->grabWindow(0, at.x(), at.y(), w.width(), w.height()).save(QStringLiteral(LZ_BINARY_DIR "/") + name);
  }

  static test::SiteProcess* s_site;
  QProcess m_copy;  // owns the clipboard, as another program
  QtClipboard m_clipboard;
  std::unique_ptr<MainWindowFixture> m_box;
};

test::SiteProcess* PlayInTheBox::s_site = nullptr;

TEST_F(PlayInTheBox, MagnetOfATorrentSeededOnLoopbackPlays) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray video = FixtureVideo();
  ASSERT_FALSE(video.isEmpty());
  const QString path = dir.path() + "/play.webm";
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(video) == video.size());
  out.close();
  stream::Seeder seeder;
  const stream::SeedResult seed = seeder.Seed(path.toStdString(), 16 * 1024);
  ASSERT_TRUE(seed.error.empty()) << seed.error;
  ASSERT_NE(seed.magnet.find("x.pe=127.0.0.1:"), std::string::npos) << seed.magnet;

  ASSERT_NO_FATAL_FAILURE(CopyAndPressPlay(seed.magnet));
  ExpectPlaying("a magnet link seeded on loopback");
  const PageState st = Read();
  EXPECT_TRUE(st.url.contains("/index.php?u=magnet:?xt=urn:btih:" + QString::fromStdString(seed.infoHash)))
      << st.Describe();
}

// Another BitTorrent client (transmission-cli, installed by scripts/setup)
// seeds on loopback and announces itself to a tracker of the test; the
// magnet link names only that tracker, so the engine finds it there.
TEST_F(PlayInTheBox, MagnetSeededByAnotherClientFoundThroughItsTrackerPlays) {
  const QString client = QStandardPaths::findExecutable("transmission-cli");
  const QString create = QStandardPaths::findExecutable("transmission-create");
  ASSERT_FALSE(client.isEmpty() || create.isEmpty()) << "transmission-cli missing (scripts/setup installs it)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir().mkpath(dir.path() + "/data");
  QDir().mkpath(dir.path() + "/config");
  const QByteArray video = FixtureVideo();
  QFile out(dir.path() + "/data/play.webm");
  ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(video) == video.size());
  out.close();

  stream::LoopbackTracker tracker;
  const QString torrent = dir.path() + "/play.torrent";
  ASSERT_EQ(QProcess::execute(create, {"-o", torrent, "-t", QString::fromStdString(tracker.AnnounceUrl()), "-s", "16",
                                       dir.path() + "/data/play.webm"}),
            0);
  const QString shown = test::RunTool("transmission-show", {torrent});
  const QRegularExpressionMatch hash = QRegularExpression("Hash: ([0-9a-f]{40})").match(shown);
  ASSERT_TRUE(hash.hasMatch()) << shown.toStdString();
  const std::string infoHash = hash.captured(1).toStdString();

  // On loopback only: no DHT, local discovery, peer exchange or port mapping.
  const int peerPort = test::FreeLoopbackPort();
  QFile settings(dir.path() + "/config/settings.json");
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(QStringLiteral("{\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,"
                                " \"utp-enabled\": false, \"port-forwarding-enabled\": false, \"rpc-enabled\": false,"
                                " \"blocklist-enabled\": false, \"bind-address-ipv4\": \"127.0.0.1\","
                                " \"bind-address-ipv6\": \"::1\", \"peer-port\": %1}")
                     .arg(peerPort)
                     .toUtf8());
  settings.close();
  QProcess seeder;
  seeder.setStandardOutputFile(QProcess::nullDevice());
  seeder.setStandardErrorFile(QProcess::nullDevice());
  seeder.start(client, {"-g", dir.path() + "/config", "-w", dir.path() + "/data", "-p", QString::number(peerPort), "-M",
                        torrent});
  ASSERT_TRUE(seeder.waitForStarted(10000));
  struct Stop {
    QProcess& p;
    ~Stop() {
      p.terminate();
      if (!p.waitForFinished(10000)) p.kill(), p.waitForFinished(5000);
    }
  } stop{seeder};
  ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.PeerCount(infoHash) >= 1; }, 60000))
      << "transmission-cli never announced itself";

  const std::string magnet = "magnet:?xt=urn:btih:" + infoHash + "&dn=play.webm&tr=" +
                             QUrl::toPercentEncoding(QString::fromStdString(tracker.AnnounceUrl())).toStdString();
  ASSERT_NO_FATAL_FAILURE(CopyAndPressPlay(magnet));
  ExpectPlaying("a magnet link seeded by transmission-cli");
}

TEST_F(PlayInTheBox, DirectHttpLinkOnAServerWithoutRangePlays) {
  NoRangeServer server(FixtureVideo());
  ASSERT_GT(server.Port(), 0);
  ASSERT_NO_FATAL_FAILURE(CopyAndPressPlay("http://127.0.0.1:" + std::to_string(server.Port()) + "/movies/play.webm"));
  ExpectPlaying("a direct http link without Range");
  EXPECT_GT(server.Served(), 0);
}

TEST_F(PlayInTheBox, Ed2kLinkShowsAPlainMessageAndTheLink) {
  const std::string link = "ed2k://|file|play.webm|144726|0123456789ABCDEF0123456789ABCDEF|/";
  ASSERT_NO_FATAL_FAILURE(CopyAndPressPlay(link));
  PageState st;
  const bool shown = QTest::qWaitFor(
      [&] {
        st = Read();
        return st.url.contains("/index.php?u=ed2k") && !st.message.isEmpty();
      },
      60000);
  ASSERT_TRUE(shown) << st.Describe();
  EXPECT_TRUE(st.message.contains(QStringLiteral("不能播放"))) << st.Describe();
  EXPECT_TRUE(st.message.contains(QStringLiteral("ed2k"))) << st.Describe();
  EXPECT_FALSE(st.hasVideo) << "no player for a link the site cannot play; " << st.Describe();
  const QString shownLink =
      QtDocumentAccess::RunScriptAndWait(Page(), "document.getElementById('copylink').value").toString();
  EXPECT_EQ(shownLink.toStdString(), link);
}

TEST_F(PlayInTheBox, DemoMagnetFromTheHomePagePlays) {
  // The home page shows the demo's magnet link once the site seeds it.
  QString magnet;
  QElapsedTimer sinceLoad;
  sinceLoad.start();
  const bool listed = QTest::qWaitFor(
      [&] {
        magnet = QtDocumentAccess::RunScriptAndWait(
                     Page(),
                     "(function () { var c = Array.from(document.querySelectorAll('code')).map(function (e) {"
                     " return e.textContent; }).filter(function (t) { return t.indexOf('magnet:') === 0; });"
                     " return c.length ? c[0] : ''; })()")
                     .toString();
        if (magnet.isEmpty() && sinceLoad.elapsed() > 5000) {
          Page()->reload();
          sinceLoad.restart();
        }
        return !magnet.isEmpty();
      },
      90000);
  ASSERT_TRUE(listed) << "no magnet link on the home page";
  EXPECT_TRUE(magnet.contains("x.pe=127.0.0.1:")) << magnet.toStdString();

  ASSERT_NO_FATAL_FAILURE(CopyAndPressPlay(magnet.toStdString()));
  ExpectPlaying("the demo magnet link");
  SaveScreenshot("screenshot-playing-torrent.png");
}

}  // namespace
}  // namespace lz
