#pragma once
// The one check an address read from a page or a bulletin passes before the
// box navigates a view to it or hands it to another program: only an
// absolute http or https address with a host and without user information
// may be opened. Anything else (javascript:, data:, file:, vbscript:, a
// relative path, "http://good@evil/", a host hidden behind "\") is refused,
// so that a site can never make the box run script or open local files.
#include <QString>

#include "web/GbkText.h"

namespace lz {

// True when `address` may be navigated to or opened.
bool IsOpenableWebAddress(const QString& address);
bool IsOpenableWebAddress(const Text& address);

// What the user is told when an address he expected to open was refused.
QString RefusedAddressText(const QString& address);

}  // namespace lz
