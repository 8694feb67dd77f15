/*
 * Takes the site's secret from the environment or makes a new one, then publishes it in the
 * private runtime folder for a box to read. At exit, the file is removed only while it still holds
 * this secret.
 */
#include "SiteIdentity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "localsite/SiteRun.h"

namespace lzsite {

SiteIdentity::SiteIdentity(int port) {
  if (const char* given = std::getenv("LANZHOUBOX_SITE_ID"); given && *given) m_secret = given;
  // Not handed on to anything the site might start.
  ::unsetenv("LANZHOUBOX_SITE_ID");
  if (m_secret.empty()) m_secret = lz::NewSiteSecret();
  const std::string folder = lz::SiteRuntimeFolder(true);
  if (folder.empty()) return;
  const std::string path = lz::SiteSecretPath(folder, port);
  // Writing to a per-process temporary name and then renaming it over the target means a reader
  // sees either the old file or the whole secret, never a partial write.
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
