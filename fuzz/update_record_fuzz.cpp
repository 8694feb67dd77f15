// The update check's reading of pages it cannot trust: the bulletin, the
// update-notes article and the version record it carries, through the
// checks made before anything is downloaded and the signature check.
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "update/UpdateCheck.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateSignature.h"

namespace {

// A small stand-in for a downloaded program file.
const QString& DownloadedFile() {
  static const QString path = [] {
    char name[] = "/tmp/lz-update-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n = write(fd, "#!/bin/sh\n", 10);
      close(fd);
    }
    return QString::fromLocal8Bit(name);
  }();
  return path;
}

constexpr const char* kPublisherKey = "qekmfD3lPaJVZgE/h2Ty1DLq4bWhxp5dAe+8IlEsVT4=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lz::Text page(reinterpret_cast<const char*>(data), size);
  const lz::BulletinInfo bulletin = lz::ReadBulletin(page);
  lz::IsNewerVersion(bulletin.versionText);
  lz::UpgradePromptText(bulletin.versionText);
  // The record as the notes page carries it, and the input taken as a record.
  for (const lz::Text& text : {lz::CleanUpdateNotes(page), page}) {
    lz::CompareBuilds(text, "42");
    const lz::CheckedRecord checked =
        lz::CheckVersionRecord(lz::SplitVersionRecord(text), QStringLiteral("/opt/box/lanzhoubox"), "42");
    if (checked.refusal) continue;
    // Taken only for this program and a later build.
    if (checked.name != "lanzhoubox") __builtin_trap();
    if (checked.build.empty() || checked.build.size() > 9 ||
        checked.build.find_first_not_of("0123456789") != std::string::npos || std::stol(checked.build) <= 42)
      __builtin_trap();
    // No signature made up here holds under the publisher's key.
    if (lz::VerifyUpdateRecord(DownloadedFile(), checked.build, checked.name, checked.signature, kPublisherKey))
      __builtin_trap();
  }
  return 0;
}
