// The box and its own site: the site never shares its port, prints and ends
// on --help and --version, and the box sends nothing but a challenge to
// another program that holds the site's port: it starts its own site on a
// free port and moves its endpoints there.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SiteLauncher.h"
#include "support/FreePort.h"
#include "support/LoopbackHttpServer.h"
#include "support/SiteProcess.h"
#include "web/Endpoints.h"

namespace {

const QString kSite = QStringLiteral(LZ_BINARY_DIR "/site/lanzhoubox-site");

struct Ended {
  int code = -1;
  QByteArray out, err;
};

Ended RunSite(const QStringList& args, int timeoutMs = 20000) {
  QProcess p;
  p.start(kSite, args);
  Ended e;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return e;
  }
  e.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  e.out = p.readAllStandardOutput();
  e.err = p.readAllStandardError();
  return e;
}

// An unrelated HTTP server that answers every GET and notes what it was asked.
class Stranger {
 public:
  // On `port`, or a free one; Port() is 0 when `port` was taken.
  explicit Stranger(int port = 0)
      : m_server(
            [this](httplib::Server& server) {
              // SO_REUSEADDR alone: with the library's SO_REUSEPORT too, the bind
              // fails while connections of an earlier server there are in TIME_WAIT.
              server.set_socket_options([](socket_t sock) {
                int yes = 1;
                ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
              });
              server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
                m_targets.Add(req.target);
                res.set_content("<html>not the box's site</html>", "text/html");
              });
            },
            port) {}
  int Port() const { return m_server.Port(); }
  std::vector<std::string> Targets() const { return m_targets.All(); }

 private:
  lz::RecordedStrings m_targets;
  lz::LoopbackServer m_server;  // last: stopped before what its routes use
};

class SiteLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    // The site the launcher starts keeps its cache under this home.
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("LANZHOUBOX_SITE_LOCAL_ONLY", "1");
    Unset();
  }
  static void Unset() {
    for (const char* name : {"LANZHOUBOX_SITEHOST", "LANZHOUBOX_CLOUDPLAYHOST", "LANZHOUBOX_PORTALHOST"})
      qunsetenv(name);
  }
  void TearDown() override {
    qputenv("HOME", m_oldHome);
    Unset();
    lz::RelocateLocalSite("", "");
  }
  static void PointAt(int port) {
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
    qputenv("LANZHOUBOX_SITEHOST", base);
    qputenv("LANZHOUBOX_CLOUDPLAYHOST", base);
    qputenv("LANZHOUBOX_PORTALHOST", base + "/portal");
  }

  QTemporaryDir m_home;
  QByteArray m_oldHome;
};

// What a launcher that keeps its site alive reported.
struct KeptAlive {
  std::vector<std::pair<QString, QString>> back;
  QStringList told;
  lz::SiteLauncher::KeepAliveEvents Events() {
    lz::SiteLauncher::KeepAliveEvents e;
    e.back = [this](const QString& from, const QString& to) { back.emplace_back(from, to); };
    e.tell = [this](const QString& text) { told << text; };
    return e;
  }
};

// Kills `pid` with SIGKILL and waits, without running the event loop (so
// that the launcher cannot act meanwhile), until nothing answers on `port`.
void KillAndWaitUntilGone(qint64 pid, int port) {
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  for (int i = 0; i < 3000 && lz::SiteLauncher::Answers(port); ++i) ::usleep(10000);
  ASSERT_FALSE(lz::SiteLauncher::Answers(port));
}

}  // namespace

TEST(SiteProgram, PrintsAndEndsOnHelpAndVersionAndRefusesBadArguments) {
  Ended version = RunSite({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(version.out.startsWith("lanzhoubox-site ")) << version.out.toStdString();
  Ended help = RunSite({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.contains("--port")) << help.out.toStdString();
  for (const QStringList& bad : {QStringList{"--port"}, QStringList{"--port", "x"}, QStringList{"--port", "70000"},
                                 QStringList{"--frobnicate"}}) {
    Ended e = RunSite(bad);
    EXPECT_EQ(e.code, 2) << bad.join(' ').toStdString();
  }
}

TEST(SiteProgram, APortInUseIsRefusedNeverShared) {
  // Another program, then another site, on the port.
  Stranger stranger;
  Ended e = RunSite({"--port", QString::number(stranger.Port()), "--local-only"});
  EXPECT_EQ(e.code, 3);
  EXPECT_TRUE(e.err.contains("already in use")) << e.err.toStdString();

  lz::test::SiteProcess first;
  ASSERT_TRUE(first.Running());
  Ended second = RunSite({"--port", QString::number(first.Port()), "--local-only"});
  EXPECT_EQ(second.code, 3);
  httplib::Client c("127.0.0.1", first.Port());
  EXPECT_EQ(c.Get("/")->status, 200);
}

// The built-in address is 127.0.0.1:8620; these tests need that port free.
constexpr int kBuiltInPort = 8620;

TEST_F(SiteLauncherTest, TheSiteTheBoxStartsProvesItselfAndAServerTheUserNamedIsUsedAsItIs) {
  const int port = lz::test::FreeLoopbackPort();
  PointAt(port);
  {
    lz::SiteLauncher launcher;
    ASSERT_EQ(launcher.Start(QStringLiteral(LZ_BINARY_DIR)), lz::SiteLauncher::Status::Starting);
    ASSERT_EQ(launcher.WaitUntilReady(30000), lz::SiteLauncher::Status::Running);
    EXPECT_EQ(launcher.SitePort(), port);
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost), "http://127.0.0.1:" + std::to_string(port));
    // Its secret is no one else's: a wrong one proves nothing.
    EXPECT_FALSE(lz::SiteLauncher::Proves(port, "not the secret"));
  }
  Stranger named;
  PointAt(named.Port());
  lz::SiteLauncher launcher;
  EXPECT_EQ(launcher.Start(QStringLiteral(LZ_BINARY_DIR)), lz::SiteLauncher::Status::NotNeeded);
  EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost), "http://127.0.0.1:" + std::to_string(named.Port()));
}

TEST_F(SiteLauncherTest, ASiteOfTheUsersOwnOnTheBuiltInPortIsUsedAsItIs) {
  if (lz::SiteLauncher::Answers(kBuiltInPort)) GTEST_SKIP() << "port 8620 is in use";
  QProcess own;
  own.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  own.start(kSite, {"--port", QString::number(kBuiltInPort), "--local-only", "--cache", m_home.path() + "/cache"});
  ASSERT_TRUE(own.waitForStarted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return lz::SiteLauncher::Answers(kBuiltInPort); }, 20000));
  lz::SiteLauncher launcher;
  EXPECT_EQ(launcher.Start(QStringLiteral(LZ_BINARY_DIR)), lz::SiteLauncher::Status::NotNeeded);
  EXPECT_EQ(launcher.SitePort(), kBuiltInPort);
  EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost), "http://127.0.0.1:8620");
  EXPECT_TRUE(launcher.FailureText().isEmpty());
  own.terminate();
  own.waitForFinished(20000);
}

TEST_F(SiteLauncherTest, AnotherProgramOnTheBuiltInPortGetsNothingButAChallenge) {
  Stranger stranger(kBuiltInPort);
  if (stranger.Port() == 0) GTEST_SKIP() << "port 8620 is in use";
  // A file left behind by a site that was killed: the box challenges the
  // program on the port with its secret, and the program cannot answer.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QString folder = !runtime.isEmpty() ? QString::fromLocal8Bit(runtime) + "/lanzhoubox"
                                            : QStringLiteral("/tmp/lanzhoubox-%1").arg(::getuid());
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QFile stale(folder + "/site-8620.id");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("secret of a site that is gone");
  stale.close();
  {
    lz::SiteLauncher launcher;
    launcher.Start(QStringLiteral(LZ_BINARY_DIR));
    // Before the own site answers, nothing leads to the stranger either.
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost).find(":8620"), std::string::npos);
    ASSERT_EQ(launcher.WaitUntilReady(30000), lz::SiteLauncher::Status::Running) << launcher.FailureText().toStdString();
    const int port = launcher.SitePort();
    EXPECT_NE(port, kBuiltInPort);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::SiteHost), base);
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost), base);
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::PortalHost), base + "/portal");
    // The box's own site answers there.
    httplib::Client c("127.0.0.1", port);
    auto home = c.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
  }
  stale.remove();
  ASSERT_FALSE(stranger.Targets().empty());
  for (const std::string& t : stranger.Targets()) EXPECT_EQ(t.rfind("/.well-known/lanzhoubox-site?c=", 0), 0u) << t;
}

TEST_F(SiteLauncherTest, TheSiteTheBoxStartedComesBackOnItsPortAfterEachKill) {
  const int port = lz::test::FreeLoopbackPort();
  PointAt(port);
  lz::SiteLauncher launcher;
  ASSERT_EQ(launcher.Start(QStringLiteral(LZ_BINARY_DIR)), lz::SiteLauncher::Status::Starting);
  ASSERT_EQ(launcher.WaitUntilReady(30000), lz::SiteLauncher::Status::Running);
  KeptAlive seen;
  launcher.KeepAlive(seen.Events());
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  for (int round = 1; round <= 2; ++round) {
    const qint64 before = launcher.SitePid();
    KillAndWaitUntilGone(before, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.Restarts() == round; }, 60000)) << "round " << round;
    EXPECT_EQ(launcher.status(), lz::SiteLauncher::Status::Running);
    EXPECT_NE(launcher.SitePid(), before);
    EXPECT_NE(launcher.SitePid(), 0);
    EXPECT_EQ(launcher.SitePort(), port);
    ASSERT_EQ(seen.back.size(), size_t(round));
    EXPECT_EQ(seen.back.back(), std::make_pair(base, base));
  }
  // Same place, nothing to tell; the endpoints never moved.
  EXPECT_TRUE(seen.told.isEmpty()) << seen.told.join('\n').toStdString();
  EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost), base.toStdString());
  httplib::Client c("127.0.0.1", port);
  auto home = c.Get("/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
}

TEST_F(SiteLauncherTest, WhenAnotherProgramTookThePortMeanwhileTheSiteMovesAndTheUserIsToldOnce) {
  const int port = lz::test::FreeLoopbackPort();
  PointAt(port);
  lz::SiteLauncher launcher;
  ASSERT_EQ(launcher.Start(QStringLiteral(LZ_BINARY_DIR)), lz::SiteLauncher::Status::Starting);
  ASSERT_EQ(launcher.WaitUntilReady(30000), lz::SiteLauncher::Status::Running);
  KeptAlive seen;
  launcher.KeepAlive(seen.Events());
  KillAndWaitUntilGone(launcher.SitePid(), port);
  Stranger stranger(port);
  if (stranger.Port() == 0) GTEST_SKIP() << "another program took the port first";
  ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.Restarts() == 1; }, 60000));
  const int moved = launcher.SitePort();
  EXPECT_NE(moved, port);
  const std::string base = "http://127.0.0.1:" + std::to_string(moved);
  EXPECT_EQ(lz::EndpointBase(lz::Endpoint::SiteHost), base);
  EXPECT_EQ(lz::EndpointBase(lz::Endpoint::PortalHost), base + "/portal");
  ASSERT_EQ(seen.back.size(), 1u);
  EXPECT_EQ(seen.back[0].first, QStringLiteral("http://127.0.0.1:%1").arg(port));
  EXPECT_EQ(seen.back[0].second, QString::fromStdString(base));
  ASSERT_EQ(seen.told.size(), 1);
  EXPECT_TRUE(seen.told[0].contains(QString::number(port)) && seen.told[0].contains(QString::number(moved)))
      << seen.told[0].toStdString();
  // The other program got nothing but challenges.
  for (const std::string& t : stranger.Targets()) EXPECT_EQ(t.rfind("/.well-known/lanzhoubox-site?c=", 0), 0u) << t;
}

TEST_F(SiteLauncherTest, ASiteTheBoxDidNotStartIsNeverStartedAgain) {
  // The user's own site on the address he named: used as it is.
  lz::test::SiteProcess own;
  ASSERT_TRUE(own.Running());
  PointAt(own.Port());
  lz::SiteLauncher launcher;
  ASSERT_EQ(launcher.Start(QStringLiteral(LZ_BINARY_DIR)), lz::SiteLauncher::Status::NotNeeded);
  KeptAlive seen;
  launcher.KeepAlive(seen.Events(), {.firstDelayMs = 0, .maxDelayMs = 0, .maxAttempts = 8, .stableMs = 30000});
  EXPECT_EQ(launcher.SitePid(), 0);
  own.Stop();
  // Well past the pause a restart would have waited.
  QTest::qWait(1500);
  EXPECT_FALSE(lz::SiteLauncher::Answers(own.Port()));
  EXPECT_EQ(launcher.Restarts(), 0);
  EXPECT_TRUE(seen.back.empty());
  EXPECT_TRUE(seen.told.isEmpty());
}

TEST_F(SiteLauncherTest, ASiteThatCannotBeStartedAgainIsGivenUpAndTheUserToldOnce) {
  // The box's program folder, with a copy of the site that goes away once
  // it runs: every restart fails.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString program = folder.path() + "/lanzhoubox-site";
  ASSERT_TRUE(QFile::copy(kSite, program));
  const int port = lz::test::FreeLoopbackPort();
  PointAt(port);
  lz::SiteLauncher launcher;
  ASSERT_EQ(launcher.Start(folder.path()), lz::SiteLauncher::Status::Starting);
  ASSERT_EQ(launcher.WaitUntilReady(30000), lz::SiteLauncher::Status::Running);
  KeptAlive seen;
  launcher.KeepAlive(seen.Events(), {.firstDelayMs = 10, .maxDelayMs = 40, .maxAttempts = 3, .stableMs = 30000});
  ASSERT_TRUE(QFile::remove(program));
  KillAndWaitUntilGone(launcher.SitePid(), port);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.told.isEmpty(); }, 60000));
  EXPECT_EQ(launcher.status(), lz::SiteLauncher::Status::Failed);
  QTest::qWait(300);
  ASSERT_EQ(seen.told.size(), 1);
  EXPECT_TRUE(seen.told[0].contains(QStringLiteral("重新启动了 3 次"))) << seen.told[0].toStdString();
  EXPECT_TRUE(seen.back.empty());
  EXPECT_EQ(launcher.Restarts(), 0);
}
