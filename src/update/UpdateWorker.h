#pragma once
// The update worker: runs on a thread of its own, downloads and installs
// the new program, starts it and ends the process. Everything it has to
// show goes out as signals, to be received through queued connections so
// the window's controls change in the order the worker produced.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

#include "update/UpdateInstaller.h"
#include "update/UpdateModuleState.h"

namespace lz {

class UpdateWorker : public QObject {
  Q_OBJECT
 public:
  struct Hooks {
    QString programFile;                               // the running program
    Text publicKey;                                    // base64 Ed25519 update key
    std::function<bool(const QString&)> startProgram;  // no shell, no arguments; true when started
    std::function<void(int)> exitProcess;              // ends the process with the code
  };

  UpdateWorker(UpdateModuleState state, Hooks hooks, QObject* parent = nullptr);
  // Stops a running download and waits for the thread: no download
  // outlives its worker.
  ~UpdateWorker() override;

  // Starts the worker thread (once).
  void Start();
  // Asks a running download to stop; nothing is installed then.
  void Cancel();
  // Waits for the thread to end (tests).
  void Wait();

 signals:
  void VersionLineChanged(const QString& line);
  void NotesChanged(const QString& notes);
  void ProgressReported(qint64 total, qint64 received, qint64 elapsed, qint64 reserved);
  void Refused(const QString& message);

 private:
  void Run();

  UpdateModuleState m_state;
  Hooks m_hooks;
  std::atomic<bool> m_cancel{false};
  std::thread m_thread;
};

}  // namespace lz
