#include "history/HistoryFilePath.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "history/HistoryStore.h"

namespace lz {

namespace {
const QString kHistoryFileName = QStringLiteral("bflb.vdb");

QString PerUserHistoryFile() {
  const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (userDir.isEmpty()) return {};
  QDir().mkpath(userDir);
  return QDir(userDir).filePath(kHistoryFileName);
}
}  // namespace

bool DirectoryAcceptsNewFiles(const QString& dir) {
  if (dir.isEmpty() || !QFileInfo(dir).isDir()) return false;
  QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".lzprobe-XXXXXX")));
  return probe.open();  // removed again when `probe` goes out of scope
}

QString HistoryFilePath(const QString& programDir) {
  if (DirectoryAcceptsNewFiles(programDir)) return QDir(programDir).filePath(kHistoryFileName);
  const QString perUser = PerUserHistoryFile();
  return perUser.isEmpty() ? QDir(programDir).filePath(kHistoryFileName) : perUser;
}

HistoryOpening OpenHistoryFile(HistoryStore& store, const QString& programDir) {
  const QString usual = HistoryFilePath(programDir);
  store.Open(usual);
  if (store.IsOpen()) return {usual, {}};
  const QString unusable =
      QStringLiteral("观看记录文件“%1”无法使用（不是本软件的记录文件，或已损坏），已原样保留，未作任何改动。").arg(usual);
  const QString perUser = PerUserHistoryFile();
  if (!perUser.isEmpty() && perUser != usual) {
    store.Open(perUser);
    if (store.IsOpen()) return {perUser, unusable + QStringLiteral("本次运行的观看记录保存在“%1”。").arg(perUser)};
  }
  return {usual, unusable + QStringLiteral("本次运行不保存观看记录。")};
}

}  // namespace lz
