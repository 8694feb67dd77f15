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
#include <QElapsedTimer>
#include <QString>
#include <memory>
#include <string>

class QProcess;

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

 private:
  Status Launch(int port);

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
};

}  // namespace lz
