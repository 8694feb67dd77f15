// The site the box started is killed while a video plays in the box's page
// view (the site's demo WebM, through the cloud-play page) and comes back:
// the launcher starts it again on the same port, it proves itself, the
// player page says that the site was interrupted and goes on where the
// video was, and a page that could not load while the site was down loads
// by itself once it is back. The box's endpoints point at a free port
// (LANZHOUBOX_SITEHOST), where the launcher starts the site.
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "platform/SiteLauncher.h"
#include "support/FreePort.h"
#include "support/LoopbackHttpServer.h"
#include "web/Endpoints.h"

namespace lz {
namespace {

#define NEEDS_DISPLAY() \
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)"

struct VideoState {
  double time = 0;
  double playedFrom = -1;  // where the first stretch played since the source was set began
  bool paused = true;
  int readyState = 0, error = 0;
  QString reconnect, message;
  bool Playing() const { return readyState >= 2 && !paused && error == 0 && time > 0; }
  std::string Describe() const {
    return QStringLiteral("t=%1 played from %7 paused=%2 rs=%3 err=%4 reconnect=\"%5\" message=\"%6\"")
        .arg(time)
        .arg(paused)
        .arg(readyState)
        .arg(error)
        .arg(reconnect, message)
        .arg(playedFrom)
        .toStdString();
  }
};

VideoState ReadVideo(QtPageView& view) {
  const QVariant v = QtDocumentAccess::RunScriptAndWait(
      view.WebView(),
      "(function () { var v = document.querySelector('video'), r = document.getElementById('reconnect'),"
      " m = document.getElementById('message');"
      " var p = v ? v.played : null, from = -1;"
      " for (var i = 0; p && i < p.length; ++i) if (p.end(i) > p.start(i)) { from = p.start(i); break; }"
      " return JSON.stringify({t: v ? v.currentTime : 0, from: from, paused: v ? v.paused : true, rs: v ? v.readyState : 0,"
      " err: v && v.error ? v.error.code : 0,"
      " reconnect: r && r.style.display !== 'none' ? r.textContent : '',"
      " message: m && m.style.display !== 'none' ? m.textContent : ''}); })()",
      5000);
  const QJsonObject o = QJsonDocument::fromJson(v.toString().toUtf8()).object();
  VideoState s;
  s.time = o["t"].toDouble();
  s.playedFrom = o["from"].toDouble();
  s.paused = o["paused"].toBool(true);
  s.readyState = o["rs"].toInt();
  s.error = o["err"].toInt();
  s.reconnect = o["reconnect"].toString();
  s.message = o["message"].toString();
  return s;
}

QString BodyText(QtPageView& view) {
  return QtDocumentAccess::RunScriptAndWait(view.WebView(), QStringLiteral("document.body ? document.body.innerText : ''"))
      .toString();
}

class KeepSiteAlive : public ::testing::Test {
 protected:
  void SetUp() override {
    NEEDS_DISPLAY();
    ASSERT_TRUE(m_home.isValid());
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("LANZHOUBOX_SITE_LOCAL_ONLY", "1");
    m_window.resize(1000, 700);
    m_window.show();
  }
  void TearDown() override {
    qputenv("HOME", m_oldHome);
    for (const char* name : {"LANZHOUBOX_SITEHOST", "LANZHOUBOX_CLOUDPLAYHOST", "LANZHOUBOX_SITE_LOCAL_ONLY"})
      qunsetenv(name);
    RelocateLocalSite("", "");
  }

  QTemporaryDir m_home;
  QByteArray m_oldHome;
  QWidget m_window;
};

TEST_F(KeepSiteAlive, AVideoPlaysOnWhereItWasAfterTheSiteWasKilled) {
  const int port = test::FreeLoopbackPort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  qputenv("LANZHOUBOX_SITEHOST", QByteArray::fromStdString(base));
  qputenv("LANZHOUBOX_CLOUDPLAYHOST", QByteArray::fromStdString(base));
  SiteLauncher site;
  ASSERT_EQ(site.Start(QStringLiteral(LZ_BINARY_DIR)), SiteLauncher::Status::Starting);
  ASSERT_EQ(site.WaitUntilReady(30000), SiteLauncher::Status::Running);
  // As the box wires it; the first restart waits a few seconds, so that the
  // page meets the site gone.
  SiteLauncher::KeepAliveEvents events;
  events.back = [](const QString& from, const QString& to) { QtPageView::ReloadFailedSitePages(from, to); };
  site.KeepAlive(std::move(events), {.firstDelayMs = 5000, .maxDelayMs = 8000, .maxAttempts = 8, .stableMs = 30000});

  QtPageView player(QStringLiteral("互联网浏览器A"), PageViewKind::Browser, &m_window);
  player.Place(0, 0, 1000, 400);
  player.Show();
  player.Navigate(EndpointBase(Endpoint::CloudPlayHost) + "/index.php?u=" + base + "/media/demo.webm");
  VideoState st;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        st = ReadVideo(player);
        return st.Playing() && st.time >= 3.0;
      },
      120000))
      << st.Describe();

  const qint64 before = site.SitePid();
  ASSERT_GT(before, 0);
  ASSERT_EQ(::kill(pid_t(before), SIGKILL), 0);
  // Gone, waited for without the event loop: the launcher cannot act yet.
  for (int i = 0; i < 3000 && SiteLauncher::Answers(port); ++i) ::usleep(10000);
  ASSERT_FALSE(SiteLauncher::Answers(port));
  const double at = ReadVideo(player).time;
  // The video's source goes to the site again, as when the browser had to
  // ask for more of it; and a page of the site is opened in another view.
  QtDocumentAccess::RunScriptAndWait(player.WebView(),
                                     QStringLiteral("var v = document.querySelector('video'); v.src = v.src + '?again';"));
  QtPageView other(QStringLiteral("网络电视1"), PageViewKind::Browser, &m_window);
  other.Place(0, 400, 1000, 300);
  other.Show();
  other.Navigate(base + "/");

  // The page says that the site was interrupted.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        st = ReadVideo(player);
        return st.reconnect.contains(QStringLiteral("本站刚才中断"));
      },
      30000))
      << st.Describe();

  // The site is back on its port and proves itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return site.Restarts() == 1; }, 60000));
  EXPECT_EQ(site.SitePort(), port);
  EXPECT_NE(site.SitePid(), before);
  EXPECT_EQ(site.status(), SiteLauncher::Status::Running);

  // The video plays again from where it was, and its clock moves on.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        st = ReadVideo(player);
        return st.Playing() && st.playedFrom >= 0;
      },
      120000))
      << "at " << at << ": " << st.Describe();
  EXPECT_GE(st.playedFrom, at - 0.5) << "at " << at << ": " << st.Describe();
  const double resumed = st.time;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        st = ReadVideo(player);
        return st.time >= resumed + 1.0;
      },
      30000))
      << st.Describe();
  EXPECT_EQ(st.error, 0) << st.Describe();
  EXPECT_TRUE(st.message.isEmpty()) << st.Describe();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ReadVideo(player).reconnect.contains(QStringLiteral("已重新连接")) ||
                                           ReadVideo(player).reconnect.isEmpty(); },
                              30000));

  // The other page shows the site's home page, not the error page.
  QString text;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        text = BodyText(other);
        return !text.isEmpty() && !text.contains(QStringLiteral("无法打开页面")) && other.WebView()->url().port() == port;
      },
      60000))
      << text.toStdString();
}

// A page of the site that could not be loaded is loaded again when the site
// is back, at its new port when it moved; a page on another port stays.
TEST_F(KeepSiteAlive, PagesThatFailedWhileTheSiteWasDownLoadWhenItIsBack) {
  const int downPort = test::FreeLoopbackPort();
  const int otherPort = test::FreeLoopbackPort();
  const QString downBase = QStringLiteral("http://127.0.0.1:%1").arg(downPort);
  QtPageView first(QStringLiteral("a"), PageViewKind::Browser, &m_window);
  QtPageView unrelated(QStringLiteral("b"), PageViewKind::Browser, &m_window);
  first.Navigate((downBase + QStringLiteral("/page?x=1")).toStdString());
  unrelated.Navigate(QStringLiteral("http://127.0.0.1:%1/elsewhere").arg(otherPort).toStdString());
  QString text;
  for (QtPageView* view : {&first, &unrelated}) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          text = BodyText(*view);
          return text.contains(QStringLiteral("无法打开页面")) && !view->FailedSitePage().isEmpty();
        },
        30000))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("自动重新打开"))) << text.toStdString();
  }

  // Back at another port (the site had to move).
  RecordedStrings asked;
  LoopbackServer moved([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      asked.Add(req.target);
      res.set_content("<html><body>back again</body></html>", "text/html");
    });
  });
  ASSERT_GT(moved.Port(), 0);
  QtPageView::ReloadFailedSitePages(downBase, QString::fromStdString(moved.Base()));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        text = BodyText(first);
        return text.contains(QStringLiteral("back again"));
      },
      30000))
      << text.toStdString();
  // The page itself, once (the engine may also ask for the site's icon).
  std::vector<std::string> pages = asked.All();
  pages.erase(std::remove(pages.begin(), pages.end(), std::string("/favicon.ico")), pages.end());
  EXPECT_EQ(pages, std::vector<std::string>{"/page?x=1"});
  EXPECT_TRUE(first.FailedSitePage().isEmpty());
  // The page on another port was not touched.
  EXPECT_TRUE(BodyText(unrelated).contains(QStringLiteral("无法打开页面")));
  EXPECT_FALSE(unrelated.FailedSitePage().isEmpty());
}

// Addresses that are no web addresses are never opened by a view: a
// script address would run in the page shown now.
TEST_F(KeepSiteAlive, AViewRefusesAScriptAddress) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>a page</body></html>", "text/html");
    });
  });
  QtPageView view(QStringLiteral("彩虹播放"), PageViewKind::HtmlView, &m_window);
  view.Navigate(server.Base() + "/");
  ASSERT_TRUE(QTest::qWaitFor([&] { return BodyText(view).contains(QStringLiteral("a page")); }, 30000));
  view.Navigate("javascript:document.title='ran';void(0)");
  QString text;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        text = BodyText(view);
        return text.contains(QStringLiteral("地址已被拒绝"));
      },
      30000))
      << text.toStdString();
  EXPECT_NE(view.WebView()->title(), QStringLiteral("ran"));
}

}  // namespace
}  // namespace lz
