#pragma once
// Where the history file lives.
#include <QString>

namespace lz {

class HistoryStore;

// "bflb.vdb" in the program directory when that directory is writable (the
// database needs to create its journal beside the file). Otherwise the same
// name in the per-user data directory (created when missing), so that plays
// are still recorded when the program is installed read-only.
QString HistoryFilePath(const QString& programDir);

// Opens the history for the program in `programDir`. The usual file is
// HistoryFilePath's. When that one cannot be used (another program's file,
// a damaged history file) it is left exactly as it is and the per-user
// file is used for this run instead; when that fails too, nothing is
// recorded. `notice` then tells the user which, in Chinese, and is empty
// when the usual file opened.
struct HistoryOpening {
  QString path;  // the file the store has open (the usual one when none is)
  QString notice;
};
HistoryOpening OpenHistoryFile(HistoryStore& store, const QString& programDir);

// True when a new file can be created in `dir` (probed by creating and
// removing one; permission bits alone do not tell for root or read-only
// mounts).
bool DirectoryAcceptsNewFiles(const QString& dir);

}  // namespace lz
