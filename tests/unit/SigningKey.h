#pragma once
// A fresh Ed25519 key pair for a test, signing in the update record's form.
#include <sodium.h>

#include <cstring>
#include <string>

class SigningKey {
 public:
  SigningKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(m_pk, m_sk);
  }
  std::string Public() const { return Base64(m_pk, sizeof m_pk); }
  // Signature of a version record for `build`, `name` and a file holding
  // `contents`, in the form the box checks.
  std::string SignRecord(const std::string& build, const std::string& name, const std::string& contents) const {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(contents.data()), contents.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return Sign("lanzhoubox-update\nbuild=" + build + "\nfile=" + name + "\nsha256=" + hex + "\n");
  }
  std::string Sign(const std::string& data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), m_sk);
    return Base64(sig, sizeof sig);
  }
  static std::string Base64(const unsigned char* data, size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
  }

 private:
  unsigned char m_pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char m_sk[crypto_sign_SECRETKEYBYTES];
};
