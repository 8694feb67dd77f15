#pragma once
// The box's own site (lanzhoubox-site from the build) running on a free
// loopback port, with its torrent data in a temporary folder; ended and
// waited for by the destructor.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "support/FreePort.h"

namespace lz::test {

class SiteProcess {
 public:
  // Starts the site and waits (bounded) until its home page answers.
  SiteProcess();
  ~SiteProcess();
  SiteProcess(const SiteProcess&) = delete;
  SiteProcess& operator=(const SiteProcess&) = delete;

  bool Running() const { return m_port > 0; }
  // Ends the site and waits for it (the destructor does the same).
  void Stop();
  // The folder of its torrent data, kept until the object goes.
  QString CacheDir() const { return m_dir.path() + "/cache"; }
  int Port() const { return m_port; }
  QByteArray Base() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
  // Points every endpoint of the box at this site, laid out as the site
  // serves them (portal and disk in their folders).
  void UseAsEndpoints() const;

 private:
  QTemporaryDir m_dir;
  QProcess m_process;
  int m_port = 0;
};

}  // namespace lz::test
