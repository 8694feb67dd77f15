#include "history/HistoryFilePath.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace lz {

namespace {
const QString kHistoryFileName = QStringLiteral("bflb.vdb");
}

bool DirectoryAcceptsNewFiles(const QString& dir) {
  if (dir.isEmpty() || !QFileInfo(dir).isDir()) return false;
  QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".lzprobe-XXXXXX")));
  return probe.open();  // removed again when `probe` goes out of scope
}

QString HistoryFilePath(const QString& programDir) {
  if (DirectoryAcceptsNewFiles(programDir)) return QDir(programDir).filePath(kHistoryFileName);
  const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (userDir.isEmpty()) return QDir(programDir).filePath(kHistoryFileName);
  QDir().mkpath(userDir);
  return QDir(userDir).filePath(kHistoryFileName);
}

}  // namespace lz
