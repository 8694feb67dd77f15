#pragma once
// The update module: keeps the module state, compares the published build
// with the running one and opens the update window.
#include "update/UpdateModuleState.h"
#include "update/UpdateWorker.h"

class QWidget;

namespace lz {

// Stores the module state in `state`, removes a leftover previous program
// file from the program directory, and: newer build -> UpdateAvailable 1
// and the update window modally; same build -> UpdateAvailable 0 and the
// window closes as it is created; older (or no build) -> nothing.
void StartUpdateModule(const Text& title, const Text& versionText, const Text& currentBuild, const Text& notesText,
                       UpdateModuleState& state, const UpdateWorker::Hooks& hooks, QWidget* owner = nullptr);

}  // namespace lz
