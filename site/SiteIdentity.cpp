#include "SiteIdentity.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "text/Hex.h"

namespace lzsite {
namespace {

bool PrivateFolder(const std::string& path) {
  ::mkdir(path.c_str(), 0700);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string RandomSecret() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return lz::HexText(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime ? std::string(runtime) + "/lanzhoubox"
                                           : "/tmp/lanzhoubox-" + std::to_string(::getuid());
  return PrivateFolder(folder) ? folder : std::string();
}

SiteIdentity::SiteIdentity(int port) {
  if (const char* given = std::getenv("LANZHOUBOX_SITE_ID"); given && *given) m_secret = given;
  // Not handed on to anything the site might start.
  ::unsetenv("LANZHOUBOX_SITE_ID");
  if (m_secret.empty()) {
    if (sodium_init() < 0) std::abort();
    m_secret = RandomSecret();
  }
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return;
  const std::string path = folder + "/site-" + std::to_string(port) + ".id";
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, m_secret.data(), m_secret.size()) == ssize_t(m_secret.size());
  ::close(fd);
  if (written && ::rename(temp.c_str(), path.c_str()) == 0)
    m_file = path;
  else
    ::unlink(temp.c_str());
}

SiteIdentity::~SiteIdentity() {
  if (m_file.empty()) return;
  // Another site may have taken the port (and the file) since.
  std::ifstream in(m_file, std::ios::binary);
  std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (held == m_secret) ::unlink(m_file.c_str());
}

}  // namespace lzsite
