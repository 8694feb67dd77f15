// SqliteHistoryStore and the choice of the history file's place: exact bytes,
// record order, delete by first matching title, files that are not ours left
// untouched, durability when the program is killed, per-user fallback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

#include "history/HistoryFilePath.h"
#include "platform/SqliteHistoryStore.h"

namespace lz {
namespace {

using Record = std::pair<Text, Text>;

// Names passed to ReadField. ColumnNames shows that they are also the file's column names, in this
// order.
const Text kTitleField = FromQString(QStringLiteral("您已观看过的电影"));
const Text kLinkField = FromQString(QStringLiteral("网站"));

// Walks the store's 1-based cursor, from GoToRecord(1) to GoToRecord(RecordCount()), reading both
// fields at each position.
std::vector<Record> ReadAll(HistoryStore& store) {
  std::vector<Record> out;
  const int n = store.RecordCount();
  for (int i = 1; i <= n; ++i) {
    store.GoToRecord(i);
    out.emplace_back(store.ReadField(kTitleField), store.ReadField(kLinkField));
  }
  return out;
}

// A file that cannot be opened gives an empty array, so a missing file compares equal to empty
// content.
QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A fatal assertion here only leaves this helper; the calling test goes on and reports the
  // failure.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Column names of the file's table, read with SQLite directly.
std::vector<std::string> ColumnNames(const QString& path) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  // Read-only, so inspecting the file cannot change it. If the open fails, names stays empty.
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('history') ORDER BY cid", -1, &s, nullptr);
    // If prepare failed, s is null and the loop never runs. sqlite3_finalize and sqlite3_close are
    // harmless no-ops on null.
    while (s && sqlite3_step(s) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  // Closed unconditionally, because a failed sqlite3_open_v2 may still hand back a handle that
  // needs closing.
  sqlite3_close(db);
  return names;
}

// Each test gets its own temporary directory, deleted afterwards. Path names a history file inside
// it that does not exist until a test makes it.
class HistoryStoreTest : public ::testing::Test {
 protected:
  QString Path() const { return m_dir.filePath(QStringLiteral("bflb.vdb")); }
  QTemporaryDir m_dir;
};

TEST_F(HistoryStoreTest, MissingFileIsCreatedWithBothFieldsInOrder) {
  SqliteHistoryStore store;
  store.Open(Path());
  ASSERT_TRUE(store.IsOpen());
  EXPECT_TRUE(QFile::exists(Path()));
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_EQ(ColumnNames(Path()), (std::vector<std::string>{"您已观看过的电影", "网站"}));
}

// The records cover multibyte text, a cut title, an empty title, an embedded NUL, bytes that are
// not valid text, and a repeated pair. Each must come back unchanged and in append order.
TEST_F(HistoryStoreTest, RecordsComeBackByteForByteInAppendOrderAfterReopening) {
  const Text zhong = FromQString(QStringLiteral("中文电影"));
  const std::vector<Record> records = {
      {"movie.mkv", "http://127.0.0.1/a/movie.mkv"},
      {zhong, "ed2k://|file|" + zhong + "|1|ABC|/"},
      {Left(zhong, 3), "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"},  // cut mid character
      {"", "bt://0123456789abcdef0123456789abcdef01234567"},
      {Text("nul\0byte", 8), Text("\xff\xfe\x80", 3)},
      {"movie.mkv", "http://127.0.0.1/a/movie.mkv"},  // the same play twice gives two records
  };
  {
    // The inner scope destroys the first store before reopening, so the second store reads only
    // what reached the file.
    SqliteHistoryStore store;
    store.Open(Path());
    for (const auto& [title, link] : records) store.Append(title, link);
    EXPECT_EQ(ReadAll(store), records);
  }
  SqliteHistoryStore reopened;
  reopened.Open(Path());
  EXPECT_EQ(ReadAll(reopened), records);

  // Positions 0 and count + 1, and an unknown field name, all read as empty instead of failing.
  reopened.GoToRecord(0);
  EXPECT_EQ(reopened.ReadField(kTitleField), "");
  reopened.GoToRecord(int(records.size()) + 1);
  EXPECT_EQ(reopened.ReadField(kLinkField), "");
  reopened.GoToRecord(1);
  EXPECT_EQ(reopened.ReadField("no such field"), "");
}

TEST_F(HistoryStoreTest, DeleteRemovesOnlyTheFirstRecordWithThatTitleFromTheFile) {
  const Text cut = Left(FromQString(QStringLiteral("中文")), 3);
  SqliteHistoryStore store;
  store.Open(Path());
  store.Append("same", "http://127.0.0.1/first-unique-link-7d1e");
  store.Append(cut, "link-cut");
  store.Append("same", "http://127.0.0.1/second");
  store.Append("", "link-empty-title");

  // The first "same" (the unique link) goes and the later "same" stays. The cut title is matched
  // byte for byte, while "Same" and "nothing" change nothing.
  store.DeleteFirstMatch("same");
  store.DeleteFirstMatch(cut);
  store.DeleteFirstMatch("Same");  // exact, case-sensitive: no match
  store.DeleteFirstMatch("nothing");
  const std::vector<Record> expected = {{"same", "http://127.0.0.1/second"}, {"", "link-empty-title"}};
  EXPECT_EQ(ReadAll(store), expected);
  // The empty title is an ordinary title here, so its record is deleted.
  store.DeleteFirstMatch("");
  EXPECT_EQ(ReadAll(store), (std::vector<Record>{{"same", "http://127.0.0.1/second"}}));

  // A separate store over the same file sees the deletions, so they were written to the file.
  SqliteHistoryStore other;
  other.Open(Path());
  EXPECT_EQ(ReadAll(other), (std::vector<Record>{{"same", "http://127.0.0.1/second"}}));
  // The file keeps no deleted records.
  EXPECT_FALSE(FileBytes(Path()).contains("first-unique-link-7d1e"));
  EXPECT_FALSE(FileBytes(Path() + "-wal").contains("first-unique-link-7d1e"));
}

TEST_F(HistoryStoreTest, AppendAfterDeletingTheLastRecordStaysLast) {
  SqliteHistoryStore store;
  store.Open(Path());
  store.Append("a", "1");
  store.Append("b", "2");
  store.DeleteFirstMatch("b");
  store.Append("c", "3");
  SqliteHistoryStore other;
  other.Open(Path());
  // Read through a second store: "c" follows "a" even though the last record had just been
  // deleted.
  EXPECT_EQ(ReadAll(other), (std::vector<Record>{{"a", "1"}, {"c", "3"}}));
}

// Bytes of a history file of ours with `n` records, made by the store.
QByteArray OurFileWith(int n) {
  // The directory and its file are removed on return; only the bytes survive.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bflb.vdb"));
  {
    SqliteHistoryStore store;
    store.Open(path);
    // Links of over 200 bytes make 300 records fill several 4096-byte blocks, which the damage
    // cases below rely on.
    for (int i = 0; i < n; ++i) store.Append("title " + std::to_string(i), "http://127.0.0.1/" + std::string(200, 'x'));
  }
  return FileBytes(path);
}

// Builds a database that the store did not make by running sql on a new file, and returns its
// bytes.
QByteArray OtherSqliteDatabase(const char* sql) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("other.db"));
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return FileBytes(path);
}

TEST_F(HistoryStoreTest, FilesThatAreNotOursOrDamagedAreNeverWritten) {
  QByteArray damagedPage = OurFileWith(300);
  // The file must reach past four 4096-byte blocks so that the third block, bytes 8192 to 12287,
  // exists to be overwritten with 0xA5.
  ASSERT_GT(damagedPage.size(), 4 * 4096);
  for (int i = 2 * 4096; i < 3 * 4096; ++i) damagedPage[i] = char(0xA5);
  QByteArray truncated = OurFileWith(300);
  truncated.truncate(truncated.size() / 2);
  QByteArray badMagic = OurFileWith(3);
  badMagic[0] = 'X';

  // The last two database cases show that neither the right table alone nor the right header
  // values alone make a file acceptable.
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"text file", QByteArray("my notes, not a database\n").repeated(40)},
      {"binary file", QByteArray(5000, char(0x5A))},
      {"another program's database", OtherSqliteDatabase("CREATE TABLE t(a TEXT); INSERT INTO t VALUES('keep me');")},
      {"same table, no id of ours",
       OtherSqliteDatabase("CREATE TABLE history(\"您已观看过的电影\" BLOB, \"网站\" BLOB);")},
      {"our id, other schema",
       OtherSqliteDatabase("PRAGMA application_id = 1280985154; PRAGMA user_version = 1; CREATE TABLE x(y);")},
      {"damaged page", damagedPage},
      {"truncated", truncated},
      {"damaged header", badMagic},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // Each case starts from exactly these bytes at Path.
    WriteBytes(Path(), bytes);
    {
      SqliteHistoryStore store;
      store.Open(Path());
      // A refused file leaves the store closed. The Append and Delete that follow must neither
      // change the count nor touch the file, and must leave no journal or -wal beside it.
      EXPECT_FALSE(store.IsOpen());
      EXPECT_EQ(store.RecordCount(), 0);
      store.Append("t", "l");
      store.DeleteFirstMatch("title 1");
      EXPECT_EQ(store.RecordCount(), 0);
    }
    EXPECT_EQ(FileBytes(Path()), bytes);
    EXPECT_FALSE(QFile::exists(Path() + "-journal"));
    EXPECT_FALSE(QFile::exists(Path() + "-wal"));
  }
}

TEST_F(HistoryStoreTest, EmptyFileBecomesAHistoryFileAndDirectoryIsNotOpenable) {
  // A zero-byte file is treated like a missing one and becomes a history file.
  WriteBytes(Path(), QByteArray());
  SqliteHistoryStore store;
  store.Open(Path());
  store.Append("t", "l");
  EXPECT_EQ(ReadAll(store), (std::vector<Record>{{"t", "l"}}));

  QDir(m_dir.path()).mkdir(QStringLiteral("dir.vdb"));
  // Opening a directory after a good file leaves the store closed, so a failed Open does not keep
  // the earlier file.
  store.Open(m_dir.filePath(QStringLiteral("dir.vdb")));
  EXPECT_FALSE(store.IsOpen());
  store.Open(m_dir.filePath(QStringLiteral("no/such/dir/bflb.vdb")));
  EXPECT_FALSE(store.IsOpen());
  store.Append("t", "l");
  EXPECT_EQ(store.RecordCount(), 0);
}

TEST(HistoryFilePathTest, WritableProgramDirectoryHoldsTheFileElseThePerUserDirectory) {
  QTemporaryDir home;
  // Points the per-user data location into a temporary home. The assertion checks that Qt follows
  // it before the test relies on that.
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
  const QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  ASSERT_TRUE(perUser.startsWith(home.path()));

  QTemporaryDir program;
  EXPECT_EQ(HistoryFilePath(program.path()), program.filePath(QStringLiteral("bflb.vdb")));

  std::vector<QString> unwritable = {QStringLiteral("/proc")};  // refuses new files even for root
  QTemporaryDir locked;
  // Root ignores permission bits, so the read-only folder only counts as unwritable when not
  // running as root.
  if (geteuid() != 0) {
    QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::ExeOwner);
    unwritable.push_back(locked.path());
  }
  for (const QString& dir : unwritable) {
    SCOPED_TRACE(dir.toStdString());
    const QString path = HistoryFilePath(dir);
    // Every unwritable folder falls back to the per-user path, and a store opened there works.
    EXPECT_EQ(path, QDir(perUser).filePath(QStringLiteral("bflb.vdb")));
    SqliteHistoryStore store;
    store.Open(path);
    store.Append("t", "l");
    EXPECT_EQ(ReadAll(store), (std::vector<Record>{{"t", "l"}}));
    QFile::remove(path);
  }
  // Gives back write permission so QTemporaryDir can delete the folder, then drops the redirected
  // location.
  QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qunsetenv("XDG_DATA_HOME");
}

// The decision itself, one row per kind of program folder. Root writes
// anywhere and owns the system folders, so only the folder's kind keeps an
// installed box's history out of /usr/bin.
TEST(HistoryFilePathTest, OnlyAUsersOwnUninstalledWritableFolderHoldsTheHistory) {
  struct Row {
    const char* folder;
    ProgramFolderFacts facts;  // system, owned, installed, writable
    bool beside;
  };
  // Only the first row is true. Each later row has at least one fact opposite to it: not system,
  // owned, not installed, writable.
  const Row rows[] = {
      {"build tree of the user", {false, true, false, true}, true},
      {"unpacked copy, read-only", {false, true, false, false}, false},
      {"another user's build tree, writable", {false, false, false, true}, false},
      {"~/.local/bin after cmake --install", {false, true, true, true}, false},
      {"/usr/bin, user", {true, false, true, false}, false},
      {"/usr/bin, root", {true, true, true, true}, false},
      {"/usr/local/bin, root", {true, true, true, true}, false},
      {"/opt/lanzhoubox, root, copied by hand", {true, true, false, true}, false},
      {"/opt/lanzhoubox, user owns it", {true, true, false, true}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(HistoryBesideProgram(row.facts), row.beside);
  }
}

TEST(HistoryFilePathTest, FoldersAreRecognisedAsTheyAre) {
  {  // A build tree: the user's, writable, not installed.
    QTemporaryDir build;
    const ProgramFolderFacts f = InspectProgramFolder(build.path());
    EXPECT_FALSE(f.systemFolder);
    EXPECT_TRUE(f.ownedByUser);
    EXPECT_FALSE(f.installedLayout);
    EXPECT_TRUE(f.acceptsNewFiles);
  }
  {  // An installed tree (the package's layout, also in a staging folder).
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("lib/lanzhoubox")));
    // A bin folder counts as installed when its parent holds lib/lanzhoubox or
    // lib/<arch>/lanzhoubox; a bare bin does not.
    EXPECT_TRUE(InspectProgramFolder(prefix.filePath(QStringLiteral("bin"))).installedLayout);
    QTemporaryDir multiarch;
    ASSERT_TRUE(QDir(multiarch.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(multiarch.path()).mkpath(QStringLiteral("lib/x86_64-linux-gnu/lanzhoubox")));
    EXPECT_TRUE(InspectProgramFolder(multiarch.filePath(QStringLiteral("bin"))).installedLayout);
    QTemporaryDir plainBin;  // a bin folder of something else
    ASSERT_TRUE(QDir(plainBin.path()).mkpath(QStringLiteral("bin")));
    EXPECT_FALSE(InspectProgramFolder(plainBin.filePath(QStringLiteral("bin"))).installedLayout);
  }
  for (const char* system : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    SCOPED_TRACE(system);
    const ProgramFolderFacts f = InspectProgramFolder(QString::fromLatin1(system));
    EXPECT_TRUE(f.systemFolder);
    // System folders belong to root, so ownedByUser follows whether the test runs as root.
    EXPECT_EQ(f.ownedByUser, geteuid() == 0);
  }
}

TEST(HistoryFilePathTest, SystemFolderNeverHoldsTheFileEvenWhenWritable) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
  const QString perUser =
      QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("bflb.vdb"));
  // /usr/bin is writable for root: the file still goes per user, and nothing
  // is created in /usr/bin.
  const bool hadFile = QFileInfo::exists(QStringLiteral("/usr/bin/bflb.vdb"));
  EXPECT_EQ(HistoryFilePath(QStringLiteral("/usr/bin")), perUser);
  SqliteHistoryStore store;
  // OpenHistoryFile returns the path it settled on and a notice for the user; here the notice is
  // not checked.
  const HistoryOpening opened = OpenHistoryFile(store, QStringLiteral("/usr/bin"));
  EXPECT_EQ(opened.path, perUser);
  EXPECT_TRUE(store.IsOpen());
  EXPECT_EQ(QFileInfo::exists(QStringLiteral("/usr/bin/bflb.vdb")), hadFile);
  qunsetenv("XDG_DATA_HOME");
}

TEST(HistoryFilePathTest, UnusableFileIsKeptAndHistoryGoesToThePerUserFileOrIsOff) {
  QTemporaryDir home, program;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
  const QString usual = program.filePath(QStringLiteral("bflb.vdb"));
  const QString perUser =
      QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("bflb.vdb"));
  const QByteArray notes = QByteArray("my notes, not a database\n").repeated(40);

  {  // The usual file works: nothing to say.
    SqliteHistoryStore store;
    const HistoryOpening opened = OpenHistoryFile(store, program.path());
    EXPECT_EQ(opened.path, usual);
    EXPECT_TRUE(opened.notice.isEmpty());
    EXPECT_TRUE(store.IsOpen());
  }
  QFile::remove(usual);
  // Another program's file takes the usual place.
  WriteBytes(usual, notes);
  {  // Another program's file: kept, and this run's history goes per user.
    SqliteHistoryStore store;
    const HistoryOpening opened = OpenHistoryFile(store, program.path());
    EXPECT_EQ(opened.path, perUser);
    EXPECT_TRUE(opened.notice.contains(usual)) << opened.notice.toStdString();
    // The notice names both the kept file and the per-user file that this run uses.
    EXPECT_TRUE(opened.notice.contains(QStringLiteral("本次运行的观看记录保存在“") + perUser + QStringLiteral("”")));
    store.Append("t", "l");
    EXPECT_EQ(ReadAll(store), (std::vector<Record>{{"t", "l"}}));
  }
  EXPECT_EQ(FileBytes(usual), notes);
  QFile::remove(perUser);
  // The per-user file is now unusable too, so no file is left to open.
  WriteBytes(perUser, notes);
  {  // Both unusable: history is off, and the user is told so.
    SqliteHistoryStore store;
    const HistoryOpening opened = OpenHistoryFile(store, program.path());
    EXPECT_FALSE(store.IsOpen());
    EXPECT_TRUE(opened.notice.contains(QStringLiteral("本次运行不保存观看记录"))) << opened.notice.toStdString();
  }
  // Both refused files keep their exact bytes.
  EXPECT_EQ(FileBytes(usual), notes);
  EXPECT_EQ(FileBytes(perUser), notes);
  qunsetenv("XDG_DATA_HOME");
}

// Durability: a child process appends records and reports each one after
// Append returns; it is killed with SIGKILL and every reported record must
// be in the file.
constexpr const char* kChildEnv = "LZ_HISTORY_CHILD_FILE";

TEST(HistoryDurabilityChild, AppendAndReport) {
  const QByteArray file = qgetenv(kChildEnv);
  // Runs only when the parent test sets the variable; then it appends forever.
  if (file.isEmpty()) GTEST_SKIP() << "runs only as the child of the durability test";
  SqliteHistoryStore store;
  store.Open(QFile::decodeName(file));
  for (int i = 1;; ++i) {
    store.Append("title " + std::to_string(i), "link " + std::to_string(i));
    const std::string line = "appended " + std::to_string(i) + "\n";
    // write(2) on the descriptor has no stdio buffer, so each line leaves the process as soon as
    // its Append has returned. When the parent's end is gone the write fails and the loop ends.
    if (write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
  }
}

TEST(HistoryDurability, RecordsSurviveSigkillRightAfterAppend) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bflb.vdb"));
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChildEnv), path);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  // Starts this same test binary, filtered to the child test.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=HistoryDurabilityChild.AppendAndReport")});
  ASSERT_TRUE(child.waitForStarted());

  const int target = 40;
  int reported = 0;
  QByteArray out;
  // Reads until 40 appends are reported, or until 20 seconds pass without output. out keeps any
  // partial line for the next read.
  while (reported < target && child.waitForReadyRead(20000)) {
    out += child.readAllStandardOutput();
    int pos;
    while ((pos = out.indexOf('\n')) >= 0) {
      const QByteArray line = out.left(pos);
      out.remove(0, pos + 1);
      // mid(9) skips "appended "; reported holds the last number seen.
      if (line.startsWith("appended ")) reported = line.mid(9).toInt();
    }
  }
  // SIGKILL gives the child no chance to flush, close or finish anything.
  kill(pid_t(child.processId()), SIGKILL);
  child.waitForFinished();
  ASSERT_GE(reported, target);

  SqliteHistoryStore store;
  store.Open(path);
  const std::vector<Record> records = ReadAll(store);
  // The child may have appended more than it reported, so only the first reported records are
  // checked, in order.
  ASSERT_GE(int(records.size()), reported);
  for (int i = 1; i <= reported; ++i) {
    EXPECT_EQ(records[std::size_t(i - 1)], Record("title " + std::to_string(i), "link " + std::to_string(i)));
  }
}

}  // namespace
}  // namespace lz
