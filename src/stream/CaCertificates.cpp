#include "stream/CaCertificates.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace lz::stream {

bool HasHashedCertificates(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.find('.');
    if (dot != 8 || name.size() == 9) continue;
    bool hashed = true;
    for (std::size_t i = 0; i < name.size() && hashed; ++i) {
      const char c = name[i];
      hashed = i < 8 ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) : i == 8 || (c >= '0' && c <= '9');
    }
    if (hashed) return true;
  }
  return false;
}

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const auto ca = std::filesystem::canonical(a, ec1);
  const auto cb = std::filesystem::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

}  // namespace

bool UseHashedCaFolder() {
  // A CA file of the user's own is kept; one that names the default bundle
  // holds the same certificates as the folder.
  const char* chosen = std::getenv(X509_get_default_cert_file_env());
  if (chosen != nullptr && !SameFile(chosen, X509_get_default_cert_file())) return false;
  const char* folder = std::getenv(X509_get_default_cert_dir_env());
  if (folder == nullptr) folder = X509_get_default_cert_dir();
  // A folder list (SSL_CERT_DIR=a:b) is left to OpenSSL as it is.
  if (std::string(folder).find(':') != std::string::npos || !HasHashedCertificates(folder)) return false;
  return setenv(X509_get_default_cert_file_env(), "/dev/null", 1) == 0;
}

}  // namespace lz::stream
