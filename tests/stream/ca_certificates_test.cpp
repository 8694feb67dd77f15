// The sessions' CA certificates come from OpenSSL's hashed folder instead of
// the bundle file: the folder is recognised, a user's own choice is kept,
// and a certificate check still finds the system's CAs.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "stream/CaCertificates.h"

namespace lz::stream {
namespace {

namespace fs = std::filesystem;

TEST(CaCertificates, HashedNamesAreRecognised) {
  const fs::path dir = fs::temp_directory_path() / ("lz-ca-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_FALSE(HasHashedCertificates(dir.string()));
  for (const char* name : {"ca-certificates.crt", "0a1b2c3d", "0a1b2c3d.", "0a1b2c3g.0", "0A1B2C3D.0", "a1b2c3d.0",
                           "0a1b2c3d.x", "0a1b2c3d.r0"})
    std::ofstream(dir / name) << "x";
  EXPECT_FALSE(HasHashedCertificates(dir.string()));
  std::ofstream(dir / "0a1b2c3d.12") << "x";
  EXPECT_TRUE(HasHashedCertificates(dir.string()));
  EXPECT_FALSE(HasHashedCertificates((dir / "missing").string()));
  fs::remove_all(dir);
}

// Checks the first certificate of the system's bundle against a store with
// OpenSSL's default locations, as a session's HTTPS check does.
bool SystemRootVerifies() {
  FILE* f = std::fopen("/etc/ssl/certs/ca-certificates.crt", "r");
  if (f == nullptr) return false;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_set_default_paths(store);
  X509_STORE_CTX* check = X509_STORE_CTX_new();
  X509_STORE_CTX_init(check, store, cert, nullptr);
  const bool ok = cert != nullptr && X509_verify_cert(check) == 1;
  X509_STORE_CTX_free(check);
  X509_STORE_free(store);
  X509_free(cert);
  return ok;
}

TEST(CaCertificates, ChecksStillFindTheSystemCasAndAUsersChoiceIsKept) {
  if (!HasHashedCertificates(X509_get_default_cert_dir()) || !fs::exists("/etc/ssl/certs/ca-certificates.crt"))
    GTEST_SKIP() << "no hashed CA folder on this system";
  unsetenv("SSL_CERT_DIR");

  // A bundle of the user's own stays.
  const fs::path own = fs::temp_directory_path() / ("lz-own-ca-" + std::to_string(::getpid()) + ".pem");
  fs::copy_file("/etc/ssl/certs/ca-certificates.crt", own, fs::copy_options::overwrite_existing);
  setenv("SSL_CERT_FILE", own.c_str(), 1);
  EXPECT_FALSE(UseHashedCaFolder());
  EXPECT_EQ(getenv("SSL_CERT_FILE"), own.string());
  fs::remove(own);

  // Unset, or naming the default bundle: the folder serves the checks.
  for (const char* chosen : {static_cast<const char*>(nullptr), X509_get_default_cert_file()}) {
    if (chosen)
      setenv("SSL_CERT_FILE", chosen, 1);
    else
      unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(UseHashedCaFolder()) << (chosen ? chosen : "unset");
    EXPECT_STREQ(getenv("SSL_CERT_FILE"), "/dev/null");
  }
  EXPECT_TRUE(SystemRootVerifies());
  // Without the folder nothing would be found: the check above used it.
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  EXPECT_FALSE(SystemRootVerifies());
  unsetenv("SSL_CERT_DIR");
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace lz::stream
