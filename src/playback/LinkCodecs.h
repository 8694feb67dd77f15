#pragma once
// Conversions applied to links on their way to a player or into the history.
#include <string_view>

#include "web/GbkText.h"

namespace lz {

// Standard Base64 (RFC 4648) with padding, no line breaks.
Text EncodeBase64(std::string_view bytes);
// The display title of an ed2k link built from its percent escapes
// (including the 0xD2 byte of the leading "ed2" run and the low byte of
// longer hex runs), converted from UTF-8 to GBK.
Text DecodeEd2kTitle(const Text& link);

}  // namespace lz
