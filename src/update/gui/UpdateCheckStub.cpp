// Placeholder until the update check lands: nothing is checked.
#include "update/gui/UpdateCheck.h"

namespace lz {

void CheckForUpdate(MainWindow&) {}

}  // namespace lz
