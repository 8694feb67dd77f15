/*
 * Checks a downloaded update against a detached Ed25519 signature from libsodium. The file's
 * SHA-256 is hashed in 1 MiB reads and written as hex, then placed with the build and the file
 * name into a fixed text, and that text is what the signature must cover. The public key comes
 * from an environment variable when it is set and not empty, otherwise from the built-in constant.
 * Base64 fields must decode to exactly the expected byte count.
 */
#include "update/UpdateSignature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace lz {
namespace {

// Public half of the publisher's signing key. Its secret half is kept by
// the publisher, never in the repository (scripts/sign-update makes pairs).
constexpr const char* kBuiltInUpdatePublicKey = "qekmfD3lPaJVZgE/h2Ty1DLq4bWhxp5dAe+8IlEsVT4=";

Text Trimmed(const Text& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

}  // namespace

Text UpdatePublicKey() {
  // A set but empty variable falls back to the built-in key.
  if (const char* v = std::getenv(kUpdatePublicKeyVariable); v && *v) return v;
  return kBuiltInUpdatePublicKey;
}

bool DecodeBase64Exact(const Text& text, unsigned char* out, size_t size) {
  // sodium_init may be called repeatedly; only a negative result means libsodium cannot be used.
  if (sodium_init() < 0) return false;
  const Text t = Trimmed(text);
  if (t.empty()) return false;
  size_t len = 0;
  const char* end = nullptr;
  // Padded base64 is tried first, then unpadded. The whole trimmed text must be consumed and the
  // decoded length must match exactly: 64 bytes are 88 characters padded or 86 unpadded, and 32
  // bytes are 44 or 43. No characters are ignored, so inner spaces fail.
  if (sodium_base642bin(out, size, t.data(), t.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
      end == t.data() + t.size() && len == size)
    return true;
  return sodium_base642bin(out, size, t.data(), t.size(), nullptr, &len, &end,
                           sodium_base64_VARIANT_ORIGINAL_NO_PADDING) == 0 &&
         end == t.data() + t.size() && len == size;
}

std::string FileSha256Hex(const QString& path) {
  if (sodium_init() < 0) return {};
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Only a regular file is hashed; a directory or device gives an empty result.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::vector<unsigned char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried; any other read error discards the hash.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  if (!ok) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // 32 digest bytes become 64 hex characters plus the terminating NUL.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string SignedRecordText(const Text& build, const Text& fileName, const std::string& sha256Hex) {
  // Build and name are converted to UTF-8, so the signer must produce byte-identical text with a
  // fixed first line, then build=, file= and sha256= lines, each ending in "\n". Any change to
  // this format invalidates every existing signature.
  return "lanzhoubox-update\nbuild=" + ToQString(build).toStdString() + "\nfile=" + ToQString(fileName).toStdString() +
         "\nsha256=" + sha256Hex + "\n";
}

bool VerifyUpdateRecord(const QString& path, const Text& build, const Text& fileName, const Text& signatureBase64,
                        const Text& publicKeyBase64) {
  unsigned char signature[crypto_sign_BYTES];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  if (!DecodeBase64Exact(signatureBase64, signature, sizeof signature)) return false;
  if (!DecodeBase64Exact(publicKeyBase64, key, sizeof key)) return false;
  const std::string hash = FileSha256Hex(path);
  // A failed hash is the empty string; a real digest is never empty.
  if (hash.empty()) return false;
  const std::string message = SignedRecordText(build, fileName, hash);
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key) == 0;
}

}  // namespace lz
