/*
 * Handles the per-user runtime folder, the per-port secret file inside it, HMAC proofs made from
 * that secret, and plain loopback connections used to see whether a local site answers.
 */
#include "localsite/SiteRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "text/Hex.h"

namespace lz {

std::string SiteRuntimeFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // E.g. with no XDG_RUNTIME_DIR and uid 1000, the path is /tmp/lanzhoubox-1000.
  return runtime && *runtime ? std::string(runtime) + "/lanzhoubox" : "/tmp/lanzhoubox-" + std::to_string(::getuid());
}

std::string SiteRuntimeFolder(bool make) {
  const std::string path = SiteRuntimeFolderPath();
  // Result ignored: an existing folder is fine, and the checks below decide.
  if (make) ::mkdir(path.c_str(), 0700);
  struct stat st {};
  // lstat does not follow links, so a symlink in place of the folder is refused, as is a folder
  // owned by another user.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  // Group or other permission bits are tightened to 0700 only when making; a reader refuses such a
  // folder.
  if ((st.st_mode & 077) != 0 && (!make || ::chmod(path.c_str(), 0700) != 0)) return {};
  return path;
}

std::string SiteSecretPath(const std::string& folder, int port) {
  return folder + "/site-" + std::to_string(port) + ".id";
}

std::string ReadSiteSecret(int port) {
  const std::string folder = SiteRuntimeFolder(false);
  if (folder.empty()) return {};
  const std::string path = SiteSecretPath(folder, port);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // At most 256 bytes are read. Surrounding whitespace, such as a trailing newline, is trimmed,
  // and an all-blank file gives empty.
  std::string secret(256, '\0');
  in.read(secret.data(), std::streamsize(secret.size()));
  secret.resize(size_t(in.gcount()));
  const char* space = " \t\n\v\f\r";
  const size_t first = secret.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return secret.substr(first, secret.find_last_not_of(space) - first + 1);
}

std::string NewSiteSecret() {
  // sodium_init returns 1 when already done, so repeated calls are harmless; only failure aborts.
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return HexText(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string IdentityProof(std::string_view secret, std::string_view nonce, int port) {
  if (sodium_init() < 0) std::abort();
  // E.g. nonce "ab" and port 8080 sign "ab:8080", binding the proof to that port.
  const std::string message = std::string(nonce) + ":" + std::to_string(port);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&st, mac);
  return HexText(std::string_view(reinterpret_cast<const char*>(mac), sizeof mac));
}

// Returns an owned descriptor the caller must close, or -1.
int ConnectLoopback(int port) {
  if (port <= 0 || port > 65535) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback a refusal comes at once; nothing to time out.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool LoopbackAnswers(int port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace lz
