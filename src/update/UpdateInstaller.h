#pragma once
// Fetches, checks and puts in place a new program file described by a
// version record: build丨file name丨address丨signature.
//
// Only a record for this program is taken: the file name must be the
// running program's own, the build above the running one, and the
// signature must cover that build, that name and the downloaded contents
// (UpdateSignature.h). A signed file replayed under another name or build
// is refused like a tampered one.
//
// The running program is only moved aside once the new file is complete
// and its signature holds; every failure leaves the program directory as
// it was (the running program under its own name, no half-written file).
#include <QString>
#include <atomic>
#include <optional>

#include "update/DownloadProgress.h"
#include "update/UpdateCheck.h"

namespace lz {

enum class InstallOutcome {
  Installed,       // the new file is in place; the old one is "Temp.100"
  BadRecord,       // missing field, bad file name, bad address: nothing downloaded
  WrongName,       // the file name is not the running program's: nothing downloaded
  NotNewer,        // the build is not above the running one: nothing downloaded
  BadKey,          // the update public key setting is not a key
  DownloadFailed,  // not a whole 2xx answer
  BadSignature,    // the file is not what the publisher signed
  InstallFailed,   // a rename or permission change failed; old program restored
  Cancelled,
  TooLarge,        // announced or received size above the update size cap
  NoSpace,         // the program's folder has no room for the announced file
  TooSlow,         // the download passed its deadline or fell below the minimum rate
};

struct DownloadOptions;

// Environment variable with the update size cap in MiB (a whole number
// above 0); 512 when unset or invalid.
inline constexpr const char* kUpdateMaxMibVariable = "LANZHOUBOX_UPDATE_MAX_MIB";
inline constexpr int64_t kDefaultUpdateMaxMib = 512;
int64_t UpdateSizeCap();

// The bounds every update download runs with: the size cap, an overall
// deadline of one hour, and at least 1 KiB/s over any 30 s.
void ApplyUpdateDownloadLimits(DownloadOptions& options);

// The plain-words message the update window shows for a refusal (GBK).
Text RefusalMessage(InstallOutcome outcome);

// Field 2 is a bare file name: not empty, no "/", no "..", not "Temp.100".
bool IsBareFileName(const Text& name);

// The fields of a version record (blanks around them dropped) and, when
// it cannot be taken, why: a field missing or malformed (BadRecord: the
// build is 1 to 9 digits, the name bare, the address http(s), the
// signature 64 bytes in base64), a file name other than the running
// program's (WrongName) or a build not above `runningBuild` (NotNewer;
// kRunningBuild when empty). Nothing is fetched or touched.
struct CheckedRecord {
  Text build, name, address, signature;
  std::optional<InstallOutcome> refusal;
};
CheckedRecord CheckVersionRecord(const VersionRecord& record, const QString& programFile, const Text& runningBuild);

// Deletes what earlier updates left in the running program's directory:
// the previous program file "Temp.100" and a partial download
// "Temp-" + the program's file name (an update killed while it ran).
// Failures are ignored.
void RemoveUpdateLeftovers(const QString& programFile);

class UpdateInstaller {
 public:
  // programFile: full path of the running program; its directory is where
  // the update goes. runningBuild: the build of the running program
  // (kRunningBuild when empty).
  UpdateInstaller(QString programFile, Text publicKeyBase64, Text runningBuild = {});

  // Downloads field 3 into "Temp-" + field 2, checks it, and moves it in
  // place of the running program after moving that to "Temp.100".
  InstallOutcome Install(const VersionRecord& record, const ProgressCallback& progress,
                         const std::atomic<bool>* cancel = nullptr);

  // After Installed: path of the new program file.
  QString InstalledFile() const { return m_installed; }
  // Undoes a finished install (the new program could not be started): the
  // previous program goes back under its own name, the new file goes.
  bool RollBack();

  QString ProgramDirectory() const;
  QString PreviousProgramFile() const;  // program directory + "/Temp.100"

 private:
  QString m_programFile;
  Text m_publicKey;
  Text m_runningBuild;
  QString m_installed;
};

}  // namespace lz
