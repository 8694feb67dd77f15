/*
 * Checks the address with IsOpenableWebAddress before loading it. A refused address only shows an
 * OK warning box and leaves the view untouched.
 */
#include "web/gui/CheckedAddress.h"

#include "ui/Desktop.h"
#include "web/LinkCheck.h"

namespace lz {

bool OpenCheckedAddress(PageView& view, const Text& address, Desktop& desktop, QWidget* owner) {
  if (!IsOpenableWebAddress(address)) {
    desktop.MessageBox(owner, RefusedAddressText(ToQString(address)), QString(), Desktop::Icon::Warning,
                       Desktop::Buttons::Ok);
    return false;
  }
  view.SetAddress(address);
  return true;
}

}  // namespace lz
