#pragma once
// The secret with which a running site proves that it is the box's own.
//
// The box passes a fresh secret in LANZHOUBOX_SITE_ID to the site it starts;
// a site started otherwise makes its own. Either way it is written to the
// user's private site-PORT.id file (localsite/SiteRun.h), so that a box that
// finds the site already running can check it too; the file goes when the
// site ends.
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

}  // namespace lzsite
