/*
 * Runs one update on a thread of its own: Start launches Run, which shows the version line and
 * notes, installs the record with progress reports, then starts the new program and ends the
 * process, or rolls back and reports a refusal. Cancel only sets the atomic flag that Run and the
 * installer read; the destructor cancels and joins, so the thread never outlives the object its
 * lambda captures.
 */
#include "update/UpdateWorker.h"

namespace lz {

UpdateWorker::UpdateWorker(UpdateModuleState state, Hooks hooks, QObject* parent)
    : QObject(parent), m_state(std::move(state)), m_hooks(std::move(hooks)) {}

UpdateWorker::~UpdateWorker() {
  // Cancel first, so the join does not wait out a whole download.
  Cancel();
  Wait();
}

void UpdateWorker::Start() {
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { Run(); });
}

void UpdateWorker::Cancel() { m_cancel = true; }

void UpdateWorker::Wait() {
  if (m_thread.joinable()) m_thread.join();
}

void UpdateWorker::Run() {
  const VersionRecord record = SplitVersionRecord(m_state.UpdateVersionText);
  emit VersionLineChanged(QStringLiteral("当前版本为：") + ToQString(m_state.UpdateCurrentBuild) +
                          QStringLiteral("  最新版本为：") + ToQString(record.Field(1)));
  emit NotesChanged(ToQString(m_state.UpdateNotesText));

  UpdateInstaller installer(m_hooks.programFile, m_hooks.publicKey, m_state.UpdateCurrentBuild);
  const InstallOutcome outcome = installer.Install(
      record,
      [this](int64_t total, int64_t received, int64_t elapsed, int64_t reserved) {
        emit ProgressReported(total, received, elapsed, reserved);
      },
      &m_cancel);
  if (outcome != InstallOutcome::Installed) {
    emit Refused(ToQString(RefusalMessage(outcome)));
    return;
  }
  // The flag is checked again after a complete install, so a cancel that arrives late still rolls
  // the install back.
  if (m_cancel || !m_hooks.startProgram || !m_hooks.startProgram(installer.InstalledFile())) {
    // The new program did not start: the old one stays in place and running.
    installer.RollBack();
    emit Refused(m_cancel ? ToQString(RefusalMessage(InstallOutcome::Cancelled))
                          : QStringLiteral("无法启动新版本，已保留当前版本"));
    return;
  }
  if (m_hooks.exitProcess) m_hooks.exitProcess(0);
}

}  // namespace lz
