#include "update/gui/UpdateCheck.h"

#include <QTimer>
#include <cstdlib>

#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "update/UpdateCheck.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateSignature.h"
#include "update/gui/UpdateModule.h"
#include "web/Endpoints.h"
#include "web/PageFetcher.h"

namespace lz {

void CheckForUpdate(MainWindow& window) {
  // Like ending the process from the worker thread: nothing of the old
  // program runs on once the new one has started.
  CheckForUpdate(window, [](int code) { std::_Exit(code); });
}

void CheckForUpdateFromEventLoop(MainWindow& window) {
  QTimer::singleShot(0, &window, [&window] { CheckForUpdate(window); });
}

std::optional<UpdateModuleState> CheckForUpdate(MainWindow& window, const std::function<void(int)>& exitProcess) {
  Desktop& desktop = window.desktop();

  const BulletinInfo bulletin = ReadBulletin(window.pages().Fetch(EndpointBase(Endpoint::SiteHost) + "/bb1.html"));
  window.SetRainbowBaseAddress(bulletin.rainbowBase);
  // What an earlier update left (Temp.100, a partial download) lives beside the
  // program, never in the folder the box was started from.
  RemoveUpdateLeftovers(desktop.ProgramFile());

  if (!IsNewerVersion(bulletin.versionText)) return std::nullopt;
  const Desktop::Answer answer =
      desktop.MessageBox(&window, ToQString(UpgradePromptText(bulletin.versionText)), ToQString(UpgradePromptTitle()),
                         Desktop::Icon::None, Desktop::Buttons::OkCancel);
  if (answer != Desktop::Answer::Ok) return std::nullopt;

  const Text notesHost = EndpointBase(Endpoint::UpdateNotesHost);
  const Text versionText = FetchUpdateNotes(notesHost + kVersionNotesPath);
  const Text notesText = FetchUpdateNotes(notesHost + kReleaseNotesPath);

  UpdateWorker::Hooks hooks;
  hooks.programFile = desktop.ProgramFile();
  hooks.publicKey = UpdatePublicKey();
  hooks.startProgram = [&desktop](const QString& path) { return desktop.StartProgram(path); };
  hooks.exitProcess = exitProcess;

  UpdateModuleState module;
  StartUpdateModule(FromQString(QString::fromUtf8(kUpdateModuleTitle)), versionText, kRunningBuild, notesText, module,
                    hooks, &window);
  return module;
}

}  // namespace lz
