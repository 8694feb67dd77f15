#pragma once
// Where the history file lives.
#include <QString>

namespace lz {

// "bflb.vdb" in the program directory when that directory is writable (the
// database needs to create its journal beside the file). Otherwise the same
// name in the per-user data directory (created when missing), so that plays
// are still recorded when the program is installed read-only.
QString HistoryFilePath(const QString& programDir);

// True when a new file can be created in `dir` (probed by creating and
// removing one; permission bits alone do not tell for root or read-only
// mounts).
bool DirectoryAcceptsNewFiles(const QString& dir);

}  // namespace lz
