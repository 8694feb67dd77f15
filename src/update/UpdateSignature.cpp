#include "update/UpdateSignature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstdlib>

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
  if (const char* v = std::getenv(kUpdatePublicKeyVariable); v && *v) return v;
  return kBuiltInUpdatePublicKey;
}

bool DecodeBase64Exact(const Text& text, unsigned char* out, size_t size) {
  if (sodium_init() < 0) return false;
  const Text t = Trimmed(text);
  if (t.empty()) return false;
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, size, t.data(), t.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
      end == t.data() + t.size() && len == size)
    return true;
  return sodium_base642bin(out, size, t.data(), t.size(), nullptr, &len, &end,
                           sodium_base64_VARIANT_ORIGINAL_NO_PADDING) == 0 &&
         end == t.data() + t.size() && len == size;
}

bool VerifyUpdateFile(const QString& path, const Text& signatureBase64, const Text& publicKeyBase64) {
  unsigned char signature[crypto_sign_BYTES];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  if (!DecodeBase64Exact(signatureBase64, signature, sizeof signature)) return false;
  if (!DecodeBase64Exact(publicKeyBase64, key, sizeof key)) return false;

  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The signature covers the whole file; a mapping keeps big files out
    // of the heap.
    const auto size = static_cast<size_t>(st.st_size);
    if (size == 0) {
      ok = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(""), 0, key) == 0;
    } else if (void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); map != MAP_FAILED) {
      ok = crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(map), size, key) == 0;
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace lz
