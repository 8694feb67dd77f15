#include "support/SiteProcess.h"

#include <httplib.h>

#include <QTest>

namespace lz::test {

SiteProcess::SiteProcess() {
  m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process.setStandardOutputFile(QProcess::nullDevice());
  // Playing positions and track choices stay in the test's own folder (never
  // the user's, nor another test's).
  // Another program may take the port between looking and listening: try
  // a few.
  for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
    const int port = FreeLoopbackPort();
    m_process.start(QStringLiteral(LZ_BINARY_DIR "/site/lanzhoubox-site"),
                    {"--port", QString::number(port), "--cache", CacheDir(), "--data-dir", m_dir.path() + "/data",
                     "--local-only"});
    if (!m_process.waitForStarted(10000)) continue;
    const bool up = QTest::qWaitFor(
        [&] {
          if (m_process.state() != QProcess::Running) return true;
          httplib::Client client("127.0.0.1", port);
          client.set_connection_timeout(1);
          return bool(client.Get("/"));
        },
        30000);
    if (up && m_process.state() == QProcess::Running) {
      m_port = port;
    } else {
      m_process.kill();
      m_process.waitForFinished(10000);
    }
  }
}

SiteProcess::~SiteProcess() { Stop(); }

void SiteProcess::Stop() {
  if (m_process.state() == QProcess::NotRunning) return;
  m_process.terminate();
  if (!m_process.waitForFinished(20000)) {
    m_process.kill();
    m_process.waitForFinished(10000);
  }
}

void SiteProcess::UseAsEndpoints() const {
  const QByteArray base = Base();
  for (const char* name : {"SITEHOST", "CLOUDPLAYHOST", "RAINBOWHOST", "RANDOMPAGEHOST", "TVGUIDEHOST",
                           "SAMPLELINKHOST", "SHAREDISKHOST", "UPDATENOTESHOST"})
    qputenv(QByteArray("LANZHOUBOX_") + name, base);
  qputenv("LANZHOUBOX_PORTALHOST", base + "/portal");
  qputenv("LANZHOUBOX_CLOUDDISKHOST", base + "/pan");
}

}  // namespace lz::test
