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

namespace lz {
namespace {

Text TrimmedField(const Text& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

bool IsDownloadAddress(const Text& address) {
  const Text lower = ToLowerAscii(address.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

bool RenameFile(const QString& from, const QString& to) {
  return ::rename(Native(from).constData(), Native(to).constData()) == 0;
}

void RemoveFile(const QString& path) { ::unlink(Native(path).constData()); }

}  // namespace

Text RefusalMessage(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::Installed:
      return {};
    case InstallOutcome::BadRecord:
      return FromQString(QStringLiteral("更新信息不完整或文件名无效，已保留当前版本"));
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
      return FromQString(QStringLiteral("更新文件超过 %1 MiB 的大小上限，已保留当前版本").arg(UpdateSizeCap() >> 20));
    case InstallOutcome::NoSpace:
      return FromQString(QStringLiteral("程序所在磁盘空间不足，无法下载更新文件，已保留当前版本"));
    case InstallOutcome::TooSlow:
      return FromQString(QStringLiteral("更新文件下载超时或速度过慢，已保留当前版本"));
  }
  return {};
}

int64_t UpdateSizeCap() {
  const char* v = std::getenv(kUpdateMaxMibVariable);
  int64_t mib = kDefaultUpdateMaxMib;
  if (v && *v) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v, &end, 10);
    if (errno == 0 && end && *end == '\0' && n > 0 && n <= (int64_t(1) << 40)) mib = n;
  }
  return mib << 20;
}

void ApplyUpdateDownloadLimits(DownloadOptions& options) {
  options.maxBytes = UpdateSizeCap();
  options.deadlineSeconds = 3600;
  options.minBytesPerSecond = 1024;
  options.minRateSeconds = 30;
}

bool IsBareFileName(const Text& name) {
  return !name.empty() && name != "." && name.find('/') == Text::npos && name.find("..") == Text::npos &&
         name.find('\0') == Text::npos && name != kPreviousProgramName;
}

void RemovePreviousProgramFile(const QString& programDirectory) {
  if (programDirectory.isEmpty()) return;
  RemoveFile(programDirectory + QLatin1Char('/') + QLatin1String(kPreviousProgramName));
}

UpdateInstaller::UpdateInstaller(QString programFile, Text publicKeyBase64)
    : m_programFile(std::move(programFile)), m_publicKey(std::move(publicKeyBase64)) {}

QString UpdateInstaller::ProgramDirectory() const { return QFileInfo(m_programFile).absolutePath(); }

QString UpdateInstaller::PreviousProgramFile() const {
  return ProgramDirectory() + QLatin1Char('/') + QLatin1String(kPreviousProgramName);
}

InstallOutcome UpdateInstaller::Install(const VersionRecord& record, const ProgressCallback& progress,
                                        const std::atomic<bool>* cancel, DownloadProgress* counters) {
  m_installed.clear();
  const Text name = TrimmedField(record.Field(2));
  const Text address = TrimmedField(record.Field(3));
  const Text signature = TrimmedField(record.Field(4));
  unsigned char scratch[crypto_sign_BYTES];
  if (!IsBareFileName(name) || !IsDownloadAddress(address) || !DecodeBase64Exact(signature, scratch, crypto_sign_BYTES))
    return InstallOutcome::BadRecord;
  if (!DecodeBase64Exact(m_publicKey, scratch, crypto_sign_PUBLICKEYBYTES)) return InstallOutcome::BadKey;

  const QString dir = ProgramDirectory();
  const QString fileName = ToQString(name);
  const QString partial = dir + QStringLiteral("/Temp-") + fileName;
  const QString target = dir + QLatin1Char('/') + fileName;
  const QString aside = PreviousProgramFile();

  DownloadOptions options;
  options.cancel = cancel;
  options.progress = counters;
  ApplyUpdateDownloadLimits(options);
  const DownloadRequest done = DownloadWithProgress(address, Native(partial).toStdString(), progress, options);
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
        return InstallOutcome::TooSlow;
    }
  }
  if (!done.Complete()) {
    RemoveFile(partial);
    return InstallOutcome::DownloadFailed;
  }
  if (!VerifyUpdateFile(partial, signature, m_publicKey)) {
    RemoveFile(partial);
    return InstallOutcome::BadSignature;
  }
  if (::chmod(Native(partial).constData(), 0755) != 0) {
    RemoveFile(partial);
    return InstallOutcome::InstallFailed;
  }
  // Only now does the running program make room.
  if (!RenameFile(m_programFile, aside)) {
    RemoveFile(partial);
    return InstallOutcome::InstallFailed;
  }
  if (!RenameFile(partial, target)) {
    RenameFile(aside, m_programFile);
    RemoveFile(partial);
    return InstallOutcome::InstallFailed;
  }
  m_installed = target;
  return InstallOutcome::Installed;
}

bool UpdateInstaller::RollBack() {
  if (m_installed.isEmpty()) return false;
  const QString installed = m_installed;
  m_installed.clear();
  // When the new file took the program's own name this rename replaces it.
  if (!RenameFile(PreviousProgramFile(), m_programFile)) return false;
  if (installed != m_programFile) RemoveFile(installed);
  return true;
}

}  // namespace lz
