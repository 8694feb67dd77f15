/*
 * Chooses and opens the watch-history file. The program folder is checked four ways: system
 * prefix, owner, install layout and writability. Only when all four allow it does the file sit
 * beside the program; otherwise it goes in the per-user data folder. OpenHistoryFile tries that
 * usual file first, falls back to the per-user one, and builds a notice whenever the usual file
 * would not open.
 */
#include "history/HistoryFilePath.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "history/HistoryStore.h"

namespace lz {

namespace {
const QString kHistoryFileName = QStringLiteral("bflb.vdb");

QString PerUserHistoryFile() {
  QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Fallback when Qt finds no writable app-data location. The result of mkpath is not checked, so
  // a folder that cannot be made only shows up later, when the store fails to open.
  if (userDir.isEmpty()) userDir = QDir::home().filePath(QStringLiteral(".local/share/lanzhoubox"));
  QDir().mkpath(userDir);
  return QDir(userDir).filePath(kHistoryFileName);
}
}  // namespace

bool DirectoryAcceptsNewFiles(const QString& dir) {
  if (dir.isEmpty() || !QFileInfo(dir).isDir()) return false;
  QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".lzprobe-XXXXXX")));
  return probe.open();  // removed again when `probe` goes out of scope
}

namespace {
// Folders that packages and administrators install into.
bool IsSystemFolder(const QString& canonical) {
  static const char* const kPrefixes[] = {"/usr",    "/opt", "/bin", "/sbin", "/lib", "/lib32", "/lib64",
                                          "/libx32", "/snap", "/nix", "/app", "/var/lib", "/var/opt"};
  for (const char* prefix : kPrefixes) {
    const QString p = QString::fromLatin1(prefix);
    // The prefix must match whole: /usr and /usr/local/bin count, /usrx does not.
    if (canonical == p || canonical.startsWith(p + QLatin1Char('/'))) return true;
  }
  return false;
}

// `cmake --install` (and the package) put the program in bin/ with its
// private libraries in lib/lanzhoubox and its menu entry in
// share/applications; a build tree has neither.
bool IsInstalledLayout(const QDir& program) {
  if (program.dirName() != QLatin1String("bin")) return false;
  QDir prefix(program);
  if (!prefix.cdUp()) return false;
  if (QFileInfo::exists(prefix.filePath(QStringLiteral("share/applications/lanzhoubox.desktop")))) return true;
  // Accepts lib/lanzhoubox or a per-architecture lib/<name>/lanzhoubox, e.g.
  // lib/x86_64-linux-gnu/lanzhoubox.
  for (const QString& lib : QDir(prefix.filePath(QStringLiteral("lib"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (lib == QLatin1String("lanzhoubox") ||
        QFileInfo(prefix.filePath(QStringLiteral("lib/") + lib + QStringLiteral("/lanzhoubox"))).isDir())
      return true;
  }
  return false;
}
}  // namespace

ProgramFolderFacts InspectProgramFolder(const QString& programDir) {
  ProgramFolderFacts facts;
  const QFileInfo info(programDir);
  // An empty or missing folder yields all-false facts, which HistoryBesideProgram turns into the
  // per-user file.
  if (programDir.isEmpty() || !info.isDir()) return facts;
  // Resolved path, so a symlink from a home folder into /usr still counts as a system folder.
  const QString canonical = info.canonicalFilePath();
  facts.systemFolder = IsSystemFolder(canonical);
  facts.ownedByUser = info.ownerId() == uint(geteuid());
  facts.installedLayout = IsInstalledLayout(QDir(canonical));
  facts.acceptsNewFiles = DirectoryAcceptsNewFiles(programDir);
  return facts;
}

bool HistoryBesideProgram(const ProgramFolderFacts& facts) {
  return !facts.systemFolder && facts.ownedByUser && !facts.installedLayout && facts.acceptsNewFiles;
}

QString HistoryFilePath(const QString& programDir) {
  if (HistoryBesideProgram(InspectProgramFolder(programDir))) return QDir(programDir).filePath(kHistoryFileName);
  return PerUserHistoryFile();
}

HistoryOpening OpenHistoryFile(HistoryStore& store, const QString& programDir) {
  const QString usual = HistoryFilePath(programDir);
  store.Open(usual);
  if (store.IsOpen()) return {usual, {}};
  const QString unusable =
      QStringLiteral("观看记录文件“%1”无法使用（不是本软件的记录文件，或已损坏），已原样保留，未作任何改动。").arg(usual);
  const QString perUser = PerUserHistoryFile();
  // Skipped when the per-user file is the one that just failed, so it is not opened twice.
  if (!perUser.isEmpty() && perUser != usual) {
    store.Open(perUser);
    if (store.IsOpen()) return {perUser, unusable + QStringLiteral("本次运行的观看记录保存在“%1”。").arg(perUser)};
  }
  return {usual, unusable + QStringLiteral("本次运行不保存观看记录。")};
}

}  // namespace lz
