#pragma once
// Ed25519 signatures of update files: a detached signature made over the
// whole file, carried in base64 in the version record.
#include <QString>

#include "web/GbkText.h"

namespace lz {

// Environment setting that replaces the built-in update public key.
inline constexpr const char* kUpdatePublicKeyVariable = "LANZHOUBOX_UPDATE_PUBLIC_KEY";

// The update public key in base64: the setting when set and non-empty,
// else the built-in key of the box's publisher.
Text UpdatePublicKey();

// Decodes standard base64 (padding optional, surrounding blanks ignored)
// into exactly `size` bytes; false when it is not that.
bool DecodeBase64Exact(const Text& text, unsigned char* out, size_t size);

// True when `signatureBase64` is a valid Ed25519 signature of the whole
// file at `path` under `publicKeyBase64`. Any malformed input, unreadable
// file or mismatch gives false.
bool VerifyUpdateFile(const QString& path, const Text& signatureBase64, const Text& publicKeyBase64);

}  // namespace lz
