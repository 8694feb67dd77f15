#include "platform/SiteLauncher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <csignal>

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

bool SiteLauncher::Answers(int port) {
  if (port <= 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(quint16(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback a refusal comes at once; nothing to time out.
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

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
  if (m_port == 0 || Answers(m_port)) return m_status = Status::NotNeeded;
  m_program = FindProgram(programDirectory);
  if (m_program.isEmpty()) return m_status = Status::NoProgram;

  m_process = std::make_unique<QProcess>();
  m_process->setProgram(m_program);
  // The site finds its demo media itself (installed or in the source tree).
  m_process->setArguments({QStringLiteral("--port"), QString::number(m_port)});
  m_process->setStandardOutputFile(QProcess::nullDevice());
  m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process->setStandardInputFile(QProcess::nullDevice());
  // Ends with the box however the box ends, a crash or a kill included.
  m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  m_started.start();
  m_process->start();
  if (!m_process->waitForStarted(3000)) return m_status = Status::Failed;
  return m_status = Status::Starting;
}

SiteLauncher::Status SiteLauncher::WaitUntilReady(int timeoutMs) {
  if (m_status != Status::Starting) return m_status;
  // A fresh site answers within some milliseconds; poll often, briefly.
  while (!Answers(m_port)) {
    // Waiting a few milliseconds for it to end is the pause between polls.
    if (m_started.elapsed() >= timeoutMs || m_process->state() == QProcess::NotRunning ||
        m_process->waitForFinished(5))
      return m_status = Status::Failed;
  }
  return m_status = Status::Running;
}

QString SiteLauncher::FailureText() const {
  switch (m_status) {
    case Status::NoProgram:
      return QStringLiteral("没有找到澜舟影视盒的本地站点程序 lanzhoubox-site（应与本程序在同一文件夹中），"
                            "首页和云播放页面将无法打开。请重新安装澜舟影视盒。");
    case Status::Failed:
      return QStringLiteral("澜舟影视盒的本地站点 lanzhoubox-site 未能启动（端口 %1），首页和云播放页面将无法打开。"
                            "请检查该端口是否被其他程序占用，然后重新启动澜舟影视盒。")
          .arg(m_port);
    default:
      return {};
  }
}

}  // namespace lz
