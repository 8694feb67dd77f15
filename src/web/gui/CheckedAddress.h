#pragma once
// Opening an address that a page or a bulletin supplied, where the user
// expects something to open: an address that is no plain http or https
// address (IsOpenableWebAddress) is not opened, and the user is told why.
#include "ui/PageView.h"
#include "web/GbkText.h"

class QWidget;

namespace lz {

class Desktop;

// Loads `address` into `view` when it may be opened; otherwise tells the
// user in a message box (owned by `owner`) and returns false.
bool OpenCheckedAddress(PageView& view, const Text& address, Desktop& desktop, QWidget* owner);

}  // namespace lz
