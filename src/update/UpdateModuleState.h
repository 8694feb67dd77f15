#pragma once
// State of the update module: written by the update check before the
// update window opens, only read afterwards (also by the update worker).
#include "web/GbkText.h"

namespace lz {

struct UpdateModuleState {
  Text UpdateVersionText;   // cleaned version page: build丨file name丨address丨signature
  Text UpdateCurrentBuild;  // the running build, "42"
  Text UpdateNotesText;     // cleaned release-notes page
  Text UpdateTitle;         // the update window's title
  int UpdateAvailable = 0;  // 1: the published build is newer; 0: the same
};

}  // namespace lz
