#pragma once
// The secret with which a running site proves that it is the box's own.
//
// The box passes a fresh secret in LANZHOUBOX_SITE_ID to the site it starts;
// a site started otherwise makes its own. Either way it is written to
// <runtime folder>/site-PORT.id, readable by the user alone, so that a box
// that finds the site already running can check it too; the file goes when
// the site ends. The runtime folder is $XDG_RUNTIME_DIR/lanzhoubox, else
// /tmp/lanzhoubox-UID, made with mode 0700 and used only when it belongs to
// the user.
#include <string>

namespace lzsite {

class SiteIdentity {
 public:
  explicit SiteIdentity(int port);
  ~SiteIdentity();
  SiteIdentity(const SiteIdentity&) = delete;
  SiteIdentity& operator=(const SiteIdentity&) = delete;

  const std::string& Secret() const { return m_secret; }
  // Where the secret was written; empty when no private folder could be had.
  const std::string& File() const { return m_file; }

 private:
  std::string m_secret;
  std::string m_file;
};

// The user's private folder for the site's files, made when missing; empty
// when it cannot be made or is not the user's own.
std::string RuntimeFolder();

}  // namespace lzsite
