// The box and its own site: the site never shares its port, prints and ends
// on --help and --version, and the box sends nothing but a challenge to
// another program that holds the site's port: it starts its own site on a
// free port and moves its endpoints there.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SiteLauncher.h"
#include "support/FreePort.h"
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
  Stranger() {
    m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_targets.push_back(req.target);
      res.set_content("<html>not the box's site</html>", "text/html");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Stranger() {
    m_server.stop();
    m_thread.join();
  }
  int Port() const { return m_port; }
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_targets;
};

class SiteLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    // The site the launcher starts keeps its cache under this home.
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
  }
  void TearDown() override {
    qputenv("HOME", m_oldHome);
    for (const char* name : {"LANZHOUBOX_SITEHOST", "LANZHOUBOX_CLOUDPLAYHOST", "LANZHOUBOX_PORTALHOST"})
      qunsetenv(name);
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

TEST_F(SiteLauncherTest, ASiteOfTheUsersOwnOnThePortIsUsedAsItIs) {
  lz::test::SiteProcess own;
  ASSERT_TRUE(own.Running());
  PointAt(own.Port());
  lz::SiteLauncher launcher;
  EXPECT_EQ(launcher.Start(QStringLiteral(LZ_BINARY_DIR)), lz::SiteLauncher::Status::NotNeeded);
  EXPECT_EQ(launcher.SitePort(), own.Port());
  EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost), "http://127.0.0.1:" + std::to_string(own.Port()));
  EXPECT_TRUE(launcher.FailureText().isEmpty());
}

TEST_F(SiteLauncherTest, AnotherProgramOnThePortGetsNothingButAChallenge) {
  Stranger stranger;
  PointAt(stranger.Port());
  {
    lz::SiteLauncher launcher;
    launcher.Start(QStringLiteral(LZ_BINARY_DIR));
    // Before the own site answers, nothing leads to the stranger either.
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost).find(std::to_string(stranger.Port())),
              std::string::npos);
    ASSERT_EQ(launcher.WaitUntilReady(30000), lz::SiteLauncher::Status::Running) << launcher.FailureText().toStdString();
    const int port = launcher.SitePort();
    EXPECT_NE(port, stranger.Port());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::SiteHost), base);
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::CloudPlayHost), base);
    EXPECT_EQ(lz::EndpointBase(lz::Endpoint::PortalHost), base + "/portal");
    // The box's own site answers there, and proves it.
    httplib::Client c("127.0.0.1", port);
    auto home = c.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_FALSE(lz::SiteLauncher::Proves(stranger.Port(), "anything"));
  }
  for (const std::string& t : stranger.Targets()) EXPECT_EQ(t.rfind("/.well-known/lanzhoubox-site?c=", 0), 0u) << t;
}
