/*
 * Fills the module state, compares the published build with the running one and runs the update
 * window to its end.
 */
#include "update/gui/UpdateModule.h"

#include "update/UpdateCheck.h"
#include "update/UpdateInstaller.h"
#include "update/gui/UpdateWindow.h"

namespace lz {

void StartUpdateModule(const Text& title, const Text& versionText, const Text& currentBuild, const Text& notesText,
                       UpdateModuleState& state, const UpdateWorker::Hooks& hooks, QWidget* owner) {
  state.UpdateVersionText = versionText;
  state.UpdateCurrentBuild = currentBuild;
  state.UpdateNotesText = notesText;
  state.UpdateTitle = title;
  RemoveUpdateLeftovers(hooks.programFile);
  switch (CompareBuilds(versionText, currentBuild)) {
    case BuildComparison::Newer:
      state.UpdateAvailable = 1;
      break;
    case BuildComparison::Same:
      state.UpdateAvailable = 0;
      break;
    case BuildComparison::Older:
      // Older: the state stays filled, but no window opens.
      return;
  }
  UpdateWindow window(state, hooks, owner);
  // Open returns at once for the same build; on return the window's destructor stops any running
  // worker.
  window.Open();
}

}  // namespace lz
