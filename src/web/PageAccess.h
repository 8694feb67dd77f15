#pragma once
// HTTP page access over libcurl (one process-wide cookie store).
#include "web/GbkText.h"

namespace lz {

// GET with the default headers; the body as text, empty on any failure.
Text FetchPageText(const Text& address);

}  // namespace lz
