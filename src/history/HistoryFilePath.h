#pragma once
// Where the history file lives.
#include <QString>

namespace lz {

class HistoryStore;

// What decides whether the history file may live beside the program.
struct ProgramFolderFacts {
  bool systemFolder = false;    // under /usr, /opt, /bin, ... (a package's or an administrator's folder)
  bool ownedByUser = false;     // the folder belongs to the user running the box
  bool installedLayout = false; // the box was installed there (bin/ with its lib/lanzhoubox or menu entry)
  bool acceptsNewFiles = false; // a new file can be created there
};

// The facts for `programDir` as the running user sees them.
ProgramFolderFacts InspectProgramFolder(const QString& programDir);

// True when the history file belongs beside the program: a portable or
// build-tree box in a folder of the user's own that takes new files. An
// installed box, or one in a system folder or in someone else's folder,
// never writes there, also when run as root (which may write anywhere):
// a file left in a system folder outlives the package that put the box
// there.
bool HistoryBesideProgram(const ProgramFolderFacts& facts);

// "bflb.vdb" in the program directory when HistoryBesideProgram says so
// (the database needs to create its journal beside the file). Otherwise
// the same name in the per-user data directory (created when missing).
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
