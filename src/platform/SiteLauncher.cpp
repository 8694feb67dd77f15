#include "platform/SiteLauncher.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QProcess>
#include <QUrl>
#include <csignal>
#include <cstdio>

#include "localsite/SiteRun.h"
#include "web/Endpoints.h"

namespace lz {

SiteLauncher::SiteLauncher() = default;

SiteLauncher::~SiteLauncher() {
  if (!m_process || m_process->state() == QProcess::NotRunning) return;
  m_process->terminate();
  if (!m_process->waitForFinished(2000)) {
    m_process->kill();
    m_process->waitForFinished(1000);
  }
}

int SiteLauncher::ManagedPort() {
  const QUrl site(ToQString(EndpointBase(Endpoint::SiteHost)));
  const QString host = site.host();
  if (site.scheme() != QLatin1String("http") || (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost")))
    return 0;
  if (!site.path().isEmpty() && site.path() != QLatin1String("/")) return 0;
  return site.port(80);
}

bool SiteLauncher::Answers(int port) { return LoopbackAnswers(port); }

QString SiteLauncher::FindProgram(const QString& programDirectory) {
  for (const QString& candidate : {programDirectory + QStringLiteral("/lanzhoubox-site"),
                                   programDirectory + QStringLiteral("/site/lanzhoubox-site")}) {
    const QFileInfo file(candidate);
    if (file.isFile() && file.isExecutable()) return file.absoluteFilePath();
  }
  return {};
}

SiteLauncher::Status SiteLauncher::Start(const QString& programDirectory) {
  m_port = ManagedPort();
  if (m_port == 0) return m_status = Status::NotNeeded;
  m_configuredBase = EndpointBase(Endpoint::SiteHost);
  m_program = FindProgram(programDirectory);
  if (Answers(m_port)) {
    // A server the user named himself (LANZHOUBOX_SITEHOST) is his choice and
    // used as it is. On the built-in address, a site the user or an earlier
    // box started is used once it proves to be the box's own; anything else
    // there is a stranger.
    if (!qEnvironmentVariableIsEmpty("LANZHOUBOX_SITEHOST")) return m_status = Status::NotNeeded;
    if (const QByteArray secret = SecretFileOf(m_port); !secret.isEmpty() && Proves(m_port, secret)) {
      m_sitePort = m_port;
      return m_status = Status::NotNeeded;
    }
    m_strangerOnPort = true;
    std::fprintf(stderr, "lanzhoubox: another program listens on 127.0.0.1:%d; starting the site on a free port\n",
                 m_port);
    // Until the own site answers, the endpoints lead nowhere rather than
    // to the stranger.
    RelocateLocalSite(m_configuredBase, "http://127.0.0.1:0");
    return Launch(0);
  }
  return Launch(m_port);
}

SiteLauncher::Status SiteLauncher::Launch(int port) {
  if (m_program.isEmpty()) return m_status = Status::NoProgram;
  if (m_process && m_process->state() != QProcess::NotRunning) {
    m_process->kill();
    m_process->waitForFinished(1000);
  }
  m_launchPort = port;
  m_sitePort = port;
  // A new secret for each run, handed over in the environment (which other
  // users cannot read), never on the command line.
  m_secret = QByteArray::fromStdString(NewSiteSecret());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LANZHOUBOX_SITE_ID"), QString::fromLatin1(m_secret));
  m_process = std::make_unique<QProcess>();
  m_process->setProgram(m_program);
  m_process->setProcessEnvironment(env);
  // The site finds its demo media itself (installed or in the source tree).
  m_process->setArguments({QStringLiteral("--port"), QString::number(port)});
  // With a free port the site names it on its first line of output.
  if (port != 0) m_process->setStandardOutputFile(QProcess::nullDevice());
  m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process->setStandardInputFile(QProcess::nullDevice());
  // Ends with the box however the box ends, a crash or a kill included.
  m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  if (!m_started.isValid()) m_started.start();
  m_process->start();
  if (!m_process->waitForStarted(3000)) return m_status = Status::Failed;
  return m_status = Status::Starting;
}

SiteLauncher::Status SiteLauncher::WaitUntilReady(int timeoutMs) {
  if (m_status != Status::Starting) return m_status;
  // A fresh site answers within some milliseconds; poll often, briefly.
  for (;;) {
    if (m_sitePort == 0 && m_process->canReadLine()) {
      const QByteArray line = m_process->readLine().trimmed();
      bool ok = false;
      const int port = line.startsWith("127.0.0.1:") ? line.mid(10).toInt(&ok) : 0;
      if (ok && port > 0 && port <= 65535) m_sitePort = port;
    }
    if (m_sitePort > 0 && Proves(m_sitePort, m_secret)) break;
    if (m_process->state() == QProcess::NotRunning) {
      // Another program took the port between the look and the start.
      if (m_launchPort != 0 && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 3 &&
          !m_strangerOnPort) {
        m_strangerOnPort = true;
        RelocateLocalSite(m_configuredBase, "http://127.0.0.1:0");
        if (Launch(0) != Status::Starting) return m_status;
        continue;
      }
      return m_status = Status::Failed;
    }
    // Waiting a few milliseconds for it to end is the pause between polls.
    if (m_started.elapsed() >= timeoutMs || m_process->waitForFinished(5)) {
      if (m_process->state() == QProcess::NotRunning) continue;
      return m_status = Status::Failed;
    }
  }
  if (m_sitePort != m_port) {
    RelocateLocalSite(m_configuredBase, "http://127.0.0.1:" + std::to_string(m_sitePort));
  }
  return m_status = Status::Running;
}

QByteArray SiteLauncher::SecretFileOf(int port) { return QByteArray::fromStdString(ReadSiteSecret(port)); }

bool SiteLauncher::Proves(int port, const QByteArray& secret) {
  if (secret.isEmpty()) return false;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  const QByteArray nonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                           QByteArray::number(QRandomGenerator::system()->generate64(), 16);
  const QByteArray request = "GET /.well-known/lanzhoubox-site?c=" + nonce + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                             QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
  QByteArray answer;
  bool sent = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
  // A stranger may accept and say nothing: the answer is waited for briefly.
  QElapsedTimer waited;
  waited.start();
  while (sent && answer.size() < 4096 && waited.elapsed() < 1500) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, int(n));
  }
  ::close(fd);
  const int bodyAt = answer.indexOf("\r\n\r\n");
  if (!answer.startsWith("HTTP/1.1 200") || bodyAt < 0) return false;
  const QByteArray expected = QByteArray::fromStdString(IdentityProof(secret.toStdString(), nonce.toStdString(), port));
  return answer.mid(bodyAt + 4).trimmed() == expected;
}

QString SiteLauncher::FailureText() const {
  switch (m_status) {
    case Status::NoProgram:
      return QStringLiteral("没有找到澜舟影视盒的本地站点程序 lanzhoubox-site（应与本程序在同一文件夹中），"
                            "首页和云播放页面将无法打开。请重新安装澜舟影视盒。");
    case Status::Failed:
      if (m_strangerOnPort)
        return QStringLiteral("端口 %1 被其他程序占用，澜舟影视盒不会把链接发给它；"
                              "改用空闲端口启动本地站点 lanzhoubox-site 也没有成功，首页和云播放页面将无法打开。"
                              "请关闭占用该端口的程序，然后重新启动澜舟影视盒。")
            .arg(m_port);
      return QStringLiteral("澜舟影视盒的本地站点 lanzhoubox-site 未能启动（端口 %1），首页和云播放页面将无法打开。"
                            "请检查该端口是否被其他程序占用，然后重新启动澜舟影视盒。")
          .arg(m_port);
    default:
      return {};
  }
}

}  // namespace lz
