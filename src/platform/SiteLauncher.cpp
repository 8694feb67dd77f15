#include "platform/SiteLauncher.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>

#include "localsite/SiteRun.h"
#include "web/Endpoints.h"

namespace lz {

namespace {

// How long a restarted site may take to prove itself before it counts as a
// failed restart.
constexpr int kRestartReadyMs = 20000;
constexpr int kProofWaitMs = 1500;

QString LoopbackBase(int port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

// The challenge sent to the site on `port`, and the answer it must give.
QByteArray NewNonce() {
  return QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
         QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}
QByteArray ChallengeRequest(int port, const QByteArray& nonce) {
  return "GET /.well-known/lanzhoubox-site?c=" + nonce + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
         "\r\nConnection: close\r\n\r\n";
}
bool AnswerProves(const QByteArray& answer, const QByteArray& secret, const QByteArray& nonce, int port) {
  const int bodyAt = answer.indexOf("\r\n\r\n");
  if (!answer.startsWith("HTTP/1.1 200") || bodyAt < 0) return false;
  const QByteArray expected = QByteArray::fromStdString(IdentityProof(secret.toStdString(), nonce.toStdString(), port));
  return answer.mid(bodyAt + 4).trimmed() == expected;
}

}  // namespace

SiteLauncher::SiteLauncher() : m_context(std::make_unique<QObject>()) {}

SiteLauncher::~SiteLauncher() {
  // Timers, challenges and the watch on the process go first: ending the
  // site here is no reason to start it again.
  m_keepAlive = false;
  m_context.reset();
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
  if (m_process) {
    // What this process does from now on is no reason to start it again.
    if (m_context) QObject::disconnect(m_process.get(), nullptr, m_context.get(), nullptr);
    if (m_process->state() != QProcess::NotRunning) {
      m_process->kill();
      m_process->waitForFinished(1000);
    }
  }
  m_launchPort = port;
  m_sitePort = port;
  // A secret of the box's run, handed over in the environment (which other
  // users cannot read), never on the command line. A restarted site gets
  // the same one.
  if (m_secret.isEmpty()) m_secret = QByteArray::fromStdString(NewSiteSecret());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LANZHOUBOX_SITE_ID"), QString::fromLatin1(m_secret));
  m_process = std::make_unique<QProcess>();
  m_process->setProgram(m_program);
  m_process->setProcessEnvironment(env);
  // The site finds its demo media itself (installed or in the source tree).
  QStringList arguments{QStringLiteral("--port"), QString::number(port)};
  // BitTorrent on 127.0.0.1 only (no DHT and the like), for a box under test.
  if (!qEnvironmentVariableIsEmpty("LANZHOUBOX_SITE_LOCAL_ONLY")) arguments << QStringLiteral("--local-only");
  m_process->setArguments(arguments);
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
  // A restart is watched from the event loop, never waited for.
  if (m_status != Status::Starting || m_keepAlive) return m_status;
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
  QByteArray answer;
  const QByteArray nonce = NewNonce();
  const QByteArray request = ChallengeRequest(port, nonce);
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
  return AnswerProves(answer, secret, nonce, port);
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

qint64 SiteLauncher::SitePid() const {
  return m_process && m_process->state() == QProcess::Running ? m_process->processId() : 0;
}

void SiteLauncher::KeepAlive(KeepAliveEvents events, SiteRestartPolicy::Settings settings) {
  // Only the site the box started and that came up is its to keep.
  if (m_keepAlive || m_status != Status::Running || !m_process) return;
  m_keepAlive = true;
  m_events = std::move(events);
  m_policy = std::make_unique<SiteRestartPolicy>(true, settings);
  m_upSince.start();
  m_poll = new QTimer(m_context.get());
  m_poll->setInterval(100);
  QObject::connect(m_poll, &QTimer::timeout, m_context.get(), [this] { PollRestarted(); });
  Watch();
  // It may have ended already, before anything watched it.
  if (m_process->state() == QProcess::NotRunning) QTimer::singleShot(0, m_context.get(), [this] { OnEnded(); });
}

void SiteLauncher::Watch() {
  QObject::connect(m_process.get(), &QProcess::finished, m_context.get(), [this] { OnEnded(); });
}

void SiteLauncher::OnEnded() {
  if (!m_keepAlive) return;
  // Never from inside the process's own signal: what follows replaces it.
  if (m_restarting) {
    QTimer::singleShot(0, m_context.get(), [this] { RestartFailed(); });
    return;
  }
  std::fprintf(stderr, "lanzhoubox: the site on 127.0.0.1:%d ended; starting it again\n", m_sitePort);
  m_restarting = true;
  m_status = Status::Starting;
  m_basePort = m_sitePort;
  m_restartPort = m_sitePort;
  ScheduleRestart(m_upSince.elapsed());
}

void SiteLauncher::ScheduleRestart(qint64 ranMs) {
  m_poll->stop();
  const std::optional<int> pause = m_policy->OnEnded(ranMs);
  if (!pause) {
    m_restarting = false;
    m_status = Status::Failed;
    if (m_policy->GaveUp() && !m_toldGaveUp) {
      m_toldGaveUp = true;
      if (m_events.tell) m_events.tell(GaveUpText());
    }
    return;
  }
  QTimer::singleShot(*pause, m_context.get(), [this] { Relaunch(m_restartPort); });
}

void SiteLauncher::Relaunch(int port) {
  if (!m_keepAlive) return;
  m_restartStarted.start();
  if (Launch(port) != Status::Starting) {
    m_status = Status::Starting;
    RestartFailed();
    return;
  }
  Watch();
  m_poll->start();
}

void SiteLauncher::RestartFailed() {
  if (!m_keepAlive || !m_restarting) return;
  m_poll->stop();
  const bool portTaken = m_process && m_process->state() == QProcess::NotRunning && m_launchPort != 0 &&
                         m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 3;
  if (m_process) {
    QObject::disconnect(m_process.get(), nullptr, m_context.get(), nullptr);
    // One that did not prove itself in time: ended at once, not waited for.
    if (m_process->state() != QProcess::NotRunning) m_process->kill();
  }
  if (portTaken) {
    // Another program took the port while the site was down: as at the
    // start, nothing goes to it; the site comes up on a free port instead
    // and the endpoints follow once it has proved itself.
    std::fprintf(stderr, "lanzhoubox: another program listens on 127.0.0.1:%d; starting the site on a free port\n",
                 m_launchPort);
    m_strangerOnPort = true;
    RelocateLocalSite(m_configuredBase, "http://127.0.0.1:0");
    m_restartPort = 0;
  }
  ScheduleRestart(portTaken ? 0 : m_restartStarted.elapsed());
}

void SiteLauncher::PollRestarted() {
  if (!m_restarting || !m_process || m_process->state() == QProcess::NotRunning) return;
  if (m_sitePort == 0) {
    while (m_process->canReadLine()) {
      const QByteArray line = m_process->readLine().trimmed();
      bool ok = false;
      const int port = line.startsWith("127.0.0.1:") ? line.mid(10).toInt(&ok) : 0;
      if (ok && port > 0 && port <= 65535) m_sitePort = port;
    }
  }
  if (m_sitePort > 0 && !m_proving) ProveLater(m_sitePort);
  if (m_restartStarted.elapsed() >= kRestartReadyMs && !m_proving) RestartFailed();
}

void SiteLauncher::ProveLater(int port) {
  // The challenge of Proves(), without waiting: a program that accepts and
  // says nothing must not hold the window.
  m_proving = true;
  auto* socket = new QTcpSocket(m_context.get());
  socket->setProxy(QNetworkProxy::NoProxy);
  const QByteArray nonce = NewNonce();
  auto answer = std::make_shared<QByteArray>();
  auto done = std::make_shared<bool>(false);
  auto finish = [this, socket, answer, done, nonce, port] {
    if (*done) return;
    *done = true;
    m_proving = false;
    socket->deleteLater();
    const bool proved = AnswerProves(*answer, m_secret, nonce, port);
    if (proved && m_restarting && port == m_sitePort && m_process && m_process->state() == QProcess::Running)
      OnProven();
  };
  QObject::connect(socket, &QTcpSocket::connected, socket,
                   [socket, request = ChallengeRequest(port, nonce)] { socket->write(request); });
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
    if (answer->size() < 4096) answer->append(socket->readAll().left(4096));
  });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, finish);
  QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, answer, finish](QAbstractSocket::SocketError) {
    // The end of the answer is "the remote host closed": what came is read.
    answer->append(socket->readAll().left(4096));
    finish();
  });
  QTimer::singleShot(kProofWaitMs, socket, finish);
  socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
}

void SiteLauncher::OnProven() {
  m_poll->stop();
  m_restarting = false;
  m_status = Status::Running;
  ++m_restarts;
  m_upSince.start();
  if (m_sitePort != m_port) RelocateLocalSite(m_configuredBase, "http://127.0.0.1:" + std::to_string(m_sitePort));
  std::fprintf(stderr, "lanzhoubox: the site answers again on 127.0.0.1:%d\n", m_sitePort);
  if (m_sitePort != m_basePort && !m_toldMoved) {
    m_toldMoved = true;
    if (m_events.tell)
      m_events.tell(QStringLiteral("澜舟影视盒的本地站点 lanzhoubox-site 意外退出后，它的端口 %1 被其他程序占用了。"
                                   "澜舟影视盒不会把链接发给那个程序，已改用端口 %2 重新启动本地站点，"
                                   "打不开的页面会自动在新端口重新打开。")
                        .arg(m_basePort)
                        .arg(m_sitePort));
  }
  const QString oldBase = LoopbackBase(m_basePort), newBase = LoopbackBase(m_sitePort);
  m_basePort = m_sitePort;
  if (m_events.back) m_events.back(oldBase, newBase);
}

QString SiteLauncher::GaveUpText() const {
  return QStringLiteral("澜舟影视盒的本地站点 lanzhoubox-site 意外退出，重新启动了 %1 次仍未成功，"
                        "首页和云播放页面暂时无法打开。请重新启动澜舟影视盒；如果问题依旧，"
                        "请检查端口 %2 是否被其他程序占用。")
      .arg(m_policy ? m_policy->Attempts() : 0)
      .arg(m_basePort);
}

}  // namespace lz
