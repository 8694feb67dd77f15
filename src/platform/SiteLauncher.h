#pragma once
// Starts the box's own site (lanzhoubox-site) when the box is set up to use
// it and nothing answers there yet, and ends it with the box.
//
// The site is the box's to start when SiteHost is a plain http address on
// the loopback host (the built-in default http://127.0.0.1:8620, or an
// override naming another loopback port); endpoints pointing elsewhere are
// left alone. The site runs as a child process, without a shell, from the
// program's own folder, and is ended when the box ends, also when the box
// is killed.
//
// The box talks only to its own site: a site it started, or one on the
// built-in address, must prove that it knows the secret of its run (the one
// the box gave it, or the one in the user's private site-PORT.id file) by
// answering a random challenge. When another program holds the built-in
// port, the box starts its own site on a free port and moves the endpoints
// there, so that no link of the user's is ever sent to that program. A
// server the user named with LANZHOUBOX_SITEHOST is used as it is.
//
// Once the window is up, KeepAlive() watches a site the box started: when
// it ends (a crash, a kill), it is started again on the same port with the
// same secret, after a short pause that grows when it keeps ending
// (SiteRestartPolicy), and must prove itself again before the box says it
// is back. All of this runs from the event loop and never blocks it for
// more than a moment. A site the box did not start is never restarted.
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "web/SiteRestartPolicy.h"

class QObject;
class QProcess;
class QTimer;

namespace lz {

class SiteLauncher {
 public:
  enum class Status {
    NotNeeded,   // another site is used, or ours already answers
    Starting,    // started, not answering yet
    Running,     // started and answering
    NoProgram,   // lanzhoubox-site is not beside the program
    Failed,      // it did not start, ended, or did not answer in time
  };

  SiteLauncher();
  ~SiteLauncher();
  SiteLauncher(const SiteLauncher&) = delete;
  SiteLauncher& operator=(const SiteLauncher&) = delete;

  // The loopback port of the site the box would start, 0 when SiteHost is
  // not one the box starts.
  static int ManagedPort();
  // True when something accepts connections on 127.0.0.1:port.
  static bool Answers(int port);
  // True when the site on 127.0.0.1:port proves that it knows `secret`.
  static bool Proves(int port, const QByteArray& secret);
  // The secret a running site wrote for `port`; empty when there is none
  // or its folder is not the user's own.
  static QByteArray SecretFileOf(int port);
  // The site's program for a box in `programDirectory`: beside the box
  // (installed), else in its site/ folder (the build tree); empty if none.
  static QString FindProgram(const QString& programDirectory);

  // Starts the site when it is the box's to start and does not answer;
  // returns at once, so that the window can be built meanwhile.
  Status Start(const QString& programDirectory);
  // Waits until the started site answers, at most `timeoutMs` from the
  // start; returns at once when it was not started.
  Status WaitUntilReady(int timeoutMs = 3000);
  Status status() const { return m_status; }
  // What the user is told when the site could not be started; empty
  // otherwise.
  QString FailureText() const;
  // The port the box's site answers on (another than the configured one
  // when a stranger held that); 0 before it is known.
  int SitePort() const { return m_sitePort; }
  // The process id of the site the box started and that runs; 0 otherwise.
  qint64 SitePid() const;

  struct KeepAliveEvents {
    // The restarted site proved itself; pages of the site that failed
    // meanwhile can load again. The bases differ when the site had to move
    // to another port (another program took its own meanwhile).
    std::function<void(const QString& oldBase, const QString& newBase)> back;
    // Something the user must be told (in Chinese), each at most once: the
    // site moved to another port, or the box gave up restarting it.
    std::function<void(const QString& text)> tell;
  };
  // Restarts the site the box started whenever it ends, from now on.
  // Nothing happens for a site the box did not start or that never came up.
  void KeepAlive(KeepAliveEvents events, SiteRestartPolicy::Settings settings = {});
  // How many times the site was started again and proved itself.
  int Restarts() const { return m_restarts; }

 private:
  Status Launch(int port);
  // Watches the running process for its end (keep-alive only).
  void Watch();
  void OnEnded();
  void Relaunch(int port);
  void PollRestarted();
  void RestartFailed();
  void ScheduleRestart(qint64 ranMs);
  void ProveLater(int port);
  void OnProven();
  QString GaveUpText() const;

  int m_port = 0;         // the configured port
  int m_launchPort = 0;   // what the started site was told: m_port, or 0 for a free one
  int m_sitePort = 0;     // where it answers
  bool m_strangerOnPort = false;
  std::string m_configuredBase;
  QByteArray m_secret;
  QString m_program;
  Status m_status = Status::NotNeeded;
  std::unique_ptr<QProcess> m_process;
  QElapsedTimer m_started;

  // Keep-alive.
  std::unique_ptr<QObject> m_context;  // owns timers and connections; goes first in the destructor
  bool m_keepAlive = false;
  bool m_restarting = false;  // a restarted site has not proved itself yet
  bool m_proving = false;     // a challenge is under way
  bool m_toldMoved = false;
  bool m_toldGaveUp = false;
  int m_restarts = 0;
  int m_basePort = 0;         // the port the endpoints pointed at before the restart
  int m_restartPort = 0;      // the port a restart asks for: the same, or 0 for a free one
  KeepAliveEvents m_events;
  std::unique_ptr<SiteRestartPolicy> m_policy;
  QElapsedTimer m_upSince;    // since the running site was started
  QElapsedTimer m_restartStarted;
  QTimer* m_poll = nullptr;
};

}  // namespace lz
