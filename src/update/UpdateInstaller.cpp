/*
 * Checks a version record, downloads the named file into "Temp-" plus that name in the program's
 * directory under size, deadline and rate bounds, and verifies its signature. It then swaps files
 * by two renames: the running program goes to "Temp.100" and the download takes the program's
 * name. Each failure removes the partial file, and a failed second rename moves the program back.
 * UpdateInstaller remembers the installed path in m_installed from Install to RollBack.
 * RemoveUpdateLeftovers deletes the same two file names Install uses, so those names must stay in
 * step.
 */
#include "update/UpdateInstaller.h"

#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>

#include "update/Downloader.h"
#include "update/UpdateSignature.h"
#include "web/LinkCheck.h"

namespace lz {
namespace {

// Drops ASCII spaces, tabs, CR and LF at both ends only; inner blanks stay and are judged by the
// field checks.
Text TrimmedField(const Text& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// The address comes from the update-notes page: a plain web address only.
bool IsDownloadAddress(const Text& address) { return IsOpenableWebAddress(address); }

// POSIX calls need the path in the file system's byte encoding, which QFile::encodeName supplies.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// POSIX rename replaces an existing target in one step; all paths here lie in one directory.
bool RenameFile(const QString& from, const QString& to) {
  return ::rename(Native(from).constData(), Native(to).constData()) == 0;
}

// The result of unlink is ignored; a missing file is not an error for callers.
void RemoveFile(const QString& path) { ::unlink(Native(path).constData()); }

// A build number as published: 1 to 9 ASCII digits, nothing else, so the
// signed text and the compared number are the same thing.
bool ParseBuild(const Text& text, long& value) {
  // Nine digits at most keeps the value under 1,000,000,000, so it cannot overflow a long. For
  // example, "105" builds up as 1, 10, 105, and "042" is taken as 42.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

Text RefusalMessage(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::Installed:
      return {};
    case InstallOutcome::BadRecord:
      return FromQString(QStringLiteral("更新信息不完整或文件名无效，已保留当前版本"));
    case InstallOutcome::WrongName:
      return FromQString(QStringLiteral("更新文件名与本程序不符，已保留当前版本"));
    case InstallOutcome::NotNewer:
      return FromQString(QStringLiteral("更新的版本号不高于当前版本，已保留当前版本"));
    case InstallOutcome::BadKey:
      return FromQString(QStringLiteral("更新公钥设置无效，已保留当前版本"));
    case InstallOutcome::DownloadFailed:
      return FromQString(QStringLiteral("更新文件下载不完整，已保留当前版本"));
    case InstallOutcome::BadSignature:
      return FromQString(QStringLiteral("更新文件校验失败，已保留当前版本"));
    case InstallOutcome::InstallFailed:
      return FromQString(QStringLiteral("无法替换程序文件，已保留当前版本"));
    case InstallOutcome::Cancelled:
      return FromQString(QStringLiteral("更新已取消，已保留当前版本"));
    case InstallOutcome::TooLarge:
      // The cap is shown in MiB: the default 512 << 20 shifted back gives 512.
      return FromQString(QStringLiteral("更新文件超过 %1 MiB 的大小上限，已保留当前版本").arg(UpdateSizeCap() >> 20));
    case InstallOutcome::NoSpace:
      return FromQString(QStringLiteral("程序所在磁盘空间不足，无法下载更新文件，已保留当前版本"));
    case InstallOutcome::TooSlow:
      return FromQString(QStringLiteral("更新文件下载超时或速度过慢，已保留当前版本"));
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

int64_t UpdateSizeCap() {
  const char* v = std::getenv(kUpdateMaxMibVariable);
  int64_t mib = kDefaultUpdateMaxMib;
  if (v && *v) {
    char* end = nullptr;
    errno = 0;
    // The whole text must be a number: "100" gives 100 MiB, which is 104,857,600 bytes, while
    // "12abc", "0", negative numbers and anything above 2^40 keep the default. 2^40 MiB is 2^60
    // bytes, which still fits in int64_t.
    const long long n = std::strtoll(v, &end, 10);
    if (errno == 0 && end && *end == '\0' && n > 0 && n <= (int64_t(1) << 40)) mib = n;
  }
  return mib << 20;
}

// Only these four bounds are overwritten, so options such as cancel may be set before or after
// this call.
void ApplyUpdateDownloadLimits(DownloadOptions& options) {
  options.maxBytes = UpdateSizeCap();
  options.deadlineSeconds = 3600;
  options.minBytesPerSecond = 1024;
  options.minRateSeconds = 30;
}

// Rejects a name containing ".." anywhere (so "a..b" too), an embedded NUL, and the name used for
// the previous program, so the download can never land on the moved-aside file.
bool IsBareFileName(const Text& name) {
  return !name.empty() && name != "." && name.find('/') == Text::npos && name.find("..") == Text::npos &&
         name.find('\0') == Text::npos && name != kPreviousProgramName;
}

void RemoveUpdateLeftovers(const QString& programFile) {
  if (programFile.isEmpty()) return;
  const QFileInfo program(programFile);
  const QString dir = program.absolutePath();
  RemoveFile(dir + QLatin1Char('/') + QLatin1String(kPreviousProgramName));
  // A path ending in "/" has an empty file name, and then only "Temp.100" is removed.
  if (!program.fileName().isEmpty()) RemoveFile(dir + QStringLiteral("/Temp-") + program.fileName());
}

UpdateInstaller::UpdateInstaller(QString programFile, Text publicKeyBase64, Text runningBuild)
    : m_programFile(std::move(programFile)),
      m_publicKey(std::move(publicKeyBase64)),
      m_runningBuild(runningBuild.empty() ? Text(kRunningBuild) : std::move(runningBuild)) {}

QString UpdateInstaller::ProgramDirectory() const { return QFileInfo(m_programFile).absolutePath(); }

QString UpdateInstaller::PreviousProgramFile() const {
  return ProgramDirectory() + QLatin1Char('/') + QLatin1String(kPreviousProgramName);
}

CheckedRecord CheckVersionRecord(const VersionRecord& record, const QString& programFile, const Text& runningBuild) {
  CheckedRecord r;
  r.build = TrimmedField(record.Field(1));
  r.name = TrimmedField(record.Field(2));
  r.address = TrimmedField(record.Field(3));
  r.signature = TrimmedField(record.Field(4));
  // The decoded bytes are thrown away; decoding only proves the signature is base64 of exactly
  // crypto_sign_BYTES (64) bytes.
  unsigned char scratch[crypto_sign_BYTES];
  long published = 0, running = 0;
  if (!ParseBuild(r.build, published) || !IsBareFileName(r.name) || !IsDownloadAddress(r.address) ||
      !DecodeBase64Exact(r.signature, scratch, crypto_sign_BYTES)) {
    r.refusal = InstallOutcome::BadRecord;
  } else if (ToQString(r.name) != QFileInfo(programFile).fileName()) {
    // Only this program is ever replaced: any other name could overwrite
    // a user's file beside the program (the history file).
    r.refusal = InstallOutcome::WrongName;
  } else if (!ParseBuild(runningBuild.empty() ? Text(kRunningBuild) : runningBuild, running) || published <= running) {
    // An older or equal build would be a rollback.
    r.refusal = InstallOutcome::NotNewer;
  }
  return r;
}

InstallOutcome UpdateInstaller::Install(const VersionRecord& record, const ProgressCallback& progress,
                                        const std::atomic<bool>* cancel) {
  // Cleared first, so a RollBack after any failed Install returns false.
  m_installed.clear();
  const CheckedRecord checked = CheckVersionRecord(record, m_programFile, m_runningBuild);
  if (checked.refusal) return *checked.refusal;
  const Text& build = checked.build;
  const Text& name = checked.name;
  const Text& address = checked.address;
  const Text& signature = checked.signature;
  unsigned char scratch[crypto_sign_PUBLICKEYBYTES];
  // The key is only checked here so that a bad setting is reported as BadKey before anything is
  // downloaded; VerifyUpdateRecord decodes it again.
  if (!DecodeBase64Exact(m_publicKey, scratch, crypto_sign_PUBLICKEYBYTES)) return InstallOutcome::BadKey;
  const QString fileName = ToQString(name);

  const QString dir = ProgramDirectory();
  const QString partial = dir + QStringLiteral("/Temp-") + fileName;
  // Because WrongName was ruled out, this is the program's own name in its own directory.
  const QString target = dir + QLatin1Char('/') + fileName;
  const QString aside = PreviousProgramFile();

  DownloadOptions options;
  options.cancel = cancel;
  ApplyUpdateDownloadLimits(options);
  const DownloadRequest done = DownloadWithProgress(address, Native(partial).toStdString(), progress, options);
  // Cancellation is checked before the stop reason, so a download ended by cancel reports
  // Cancelled.
  if (cancel && cancel->load()) {
    RemoveFile(partial);
    return InstallOutcome::Cancelled;
  }
  if (done.stop != DownloadRequest::Stop::None) {
    RemoveFile(partial);
    switch (done.stop) {
      case DownloadRequest::Stop::TooLarge:
        return InstallOutcome::TooLarge;
      case DownloadRequest::Stop::NoSpace:
        return InstallOutcome::NoSpace;
      default:
        // Every stop reason other than size or space is reported as TooSlow.
        return InstallOutcome::TooSlow;
    }
  }
  if (!done.Complete()) {
    RemoveFile(partial);
    return InstallOutcome::DownloadFailed;
  }
  if (!VerifyUpdateRecord(partial, build, name, signature, m_publicKey)) {
    RemoveFile(partial);
    return InstallOutcome::BadSignature;
  }
  // Made executable before the swap, so a failure here still leaves the running program untouched.
  if (::chmod(Native(partial).constData(), 0755) != 0) {
    RemoveFile(partial);
    return InstallOutcome::InstallFailed;
  }
  // Only now does the running program make room.
  if (!RenameFile(m_programFile, aside)) {
    RemoveFile(partial);
    return InstallOutcome::InstallFailed;
  }
  // The target name is free now that the program has moved aside. If this rename fails, the
  // program is moved back, and the result of that move is not checked.
  if (!RenameFile(partial, target)) {
    RenameFile(aside, m_programFile);
    RemoveFile(partial);
    return InstallOutcome::InstallFailed;
  }
  m_installed = target;
  return InstallOutcome::Installed;
}

// m_installed is cleared before any rename, so only the first call after an install can act,
// whether it succeeds or not.
bool UpdateInstaller::RollBack() {
  if (m_installed.isEmpty()) return false;
  const QString installed = m_installed;
  m_installed.clear();
  // When the new file took the program's own name this rename replaces it.
  if (!RenameFile(PreviousProgramFile(), m_programFile)) return false;
  // When the two paths differ as text, the new file is deleted separately.
  if (installed != m_programFile) RemoveFile(installed);
  return true;
}

}  // namespace lz
