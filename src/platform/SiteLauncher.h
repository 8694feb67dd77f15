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
#include <QElapsedTimer>
#include <QString>
#include <memory>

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

 private:
  int m_port = 0;
  QString m_program;
  Status m_status = Status::NotNeeded;
  std::unique_ptr<QProcess> m_process;
  QElapsedTimer m_started;
};

}  // namespace lz
