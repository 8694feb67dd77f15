#pragma once
// Ed25519 signatures of version records. The publisher signs one short
// text that ties the whole record together: the build, the file name and a
// SHA-256 hash of the file's contents (see SignedRecordText). The signature
// travels in base64 as the record's fourth field, so the address, which is
// not signed, can point anywhere without changing what gets installed.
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

// Lower-case hex SHA-256 of the file's contents; empty when it cannot be
// read or is not a regular file.
std::string FileSha256Hex(const QString& path);

// The exact bytes the publisher signs (UTF-8, LF line ends):
//   "lanzhoubox-update\nbuild=<build>\nfile=<name>\nsha256=<hex>\n"
// `build` and `fileName` are the record's fields as GBK text.
std::string SignedRecordText(const Text& build, const Text& fileName, const std::string& sha256Hex);

// True when `signatureBase64` is a valid Ed25519 signature, under
// `publicKeyBase64`, of the record text for `build`, `fileName` and the
// contents of the file at `path`. Any malformed input, unreadable file or
// mismatch gives false.
bool VerifyUpdateRecord(const QString& path, const Text& build, const Text& fileName, const Text& signatureBase64,
                        const Text& publicKeyBase64);

}  // namespace lz
