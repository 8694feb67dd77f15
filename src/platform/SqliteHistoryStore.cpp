#include "platform/SqliteHistoryStore.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace lz {

namespace {

// Marks the file as a history file of this program (SQLite header offset 68).
constexpr std::int32_t kApplicationId = 0x4C5A4842;  // "LZHB"
constexpr int kSchemaVersion = 1;

constexpr const char* kCreateTable = "CREATE TABLE history(\"您已观看过的电影\" BLOB, \"网站\" BLOB)";

const Text& TitleFieldName() {
  static const Text name = FromQString(QStringLiteral("您已观看过的电影"));
  return name;
}
const Text& LinkFieldName() {
  static const Text name = FromQString(QStringLiteral("网站"));
  return name;
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  return Statement(s);
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Single integer result of a statement such as a PRAGMA; -1 on failure.
std::int64_t QueryInt(sqlite3* db, const char* sql) {
  Statement s = Prepare(db, sql);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(s.get(), 0);
}

void BindBytes(sqlite3_stmt* s, int index, const Text& bytes) {
  // data() of a std::string is never null, so an empty text binds as an
  // empty BLOB (a null pointer would bind SQL NULL).
  sqlite3_bind_blob(s, index, bytes.data(), int(bytes.size()), SQLITE_STATIC);
}

Text ColumnBytes(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  const int n = sqlite3_column_bytes(s, column);
  if (!p || n <= 0) return {};
  return Text(static_cast<const char*>(p), std::size_t(n));
}

// Reads the SQLite header ourselves, before SQLite may touch the file: only
// a file that carries our application id is ever opened for writing.
bool HeaderIsOurs(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(100);
  if (head.size() < 100) return false;
  if (std::memcmp(head.constData(), "SQLite format 3\0", 16) != 0) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(head.constData()) + 68;
  const std::uint32_t id =
      (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  return id == std::uint32_t(kApplicationId);
}

}  // namespace

SqliteHistoryStore::~SqliteHistoryStore() { Close(); }

void SqliteHistoryStore::Close() {
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
  m_records.clear();
  m_loaded = false;
  m_current = 1;
}

void SqliteHistoryStore::Open(const QString& path) {
  Close();
  if (path.isEmpty()) return;
  const QByteArray nativePath = QFile::encodeName(path);

  QFileInfo info(path);
  bool fresh = false;
  if (!info.exists() && !info.isSymLink()) {
    // Create the file ourselves, exclusively, so that a file appearing at
    // the same moment is never replaced.
    QFile create(path);
    if (!create.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    create.close();
    fresh = true;
  } else {
    info.refresh();
    if (!info.isFile()) return;
    // An empty file holds nothing to lose: it is what an interrupted first
    // start leaves behind, and it becomes a new history file.
    fresh = info.size() == 0;
    if (!fresh && !HeaderIsOurs(path)) return;
  }

  if (sqlite3_open_v2(nativePath.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    Close();
    return;
  }
  sqlite3_extended_result_codes(m_db, 1);
  sqlite3_busy_timeout(m_db, 2000);
  if (fresh && !Initialise()) {
    Close();
    return;
  }
  if (!IsOurs() || !Configure()) Close();
}

bool SqliteHistoryStore::Initialise() {
  if (!Exec(m_db, "BEGIN IMMEDIATE")) return false;
  // Someone else may have written the file between our checks and the lock.
  if (QueryInt(m_db, "SELECT count(*) FROM sqlite_master") != 0 || QueryInt(m_db, "PRAGMA application_id") != 0) {
    Exec(m_db, "ROLLBACK");
    return true;  // IsOurs decides about what is there now
  }
  const std::string setup = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; " + kCreateTable + ";";
  if (!Exec(m_db, setup.c_str()) || !Exec(m_db, "COMMIT")) {
    Exec(m_db, "ROLLBACK");
    return false;
  }
  return true;
}

bool SqliteHistoryStore::IsOurs() {
  if (QueryInt(m_db, "PRAGMA application_id") != kApplicationId) return false;
  if (QueryInt(m_db, "PRAGMA user_version") != kSchemaVersion) return false;
  {
    Statement s = Prepare(m_db, "SELECT type, name, sql FROM sqlite_master");
    if (!s) return false;
    int objects = 0;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      ++objects;
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
      const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 2));
      if (!type || !name || !sql || std::string_view(type) != "table" || std::string_view(name) != "history" ||
          std::string_view(sql) != kCreateTable)
        return false;
    }
    if (rc != SQLITE_DONE || objects != 1) return false;
  }
  // A damaged file must not be written to: structural check before any use.
  Statement check = Prepare(m_db, "PRAGMA quick_check(1)");
  if (!check || sqlite3_step(check.get()) != SQLITE_ROW) return false;
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  return verdict && std::string_view(verdict) == "ok";
}

bool SqliteHistoryStore::Configure() {
  // Write-ahead log with a full sync: every record is committed and on disk
  // before Append returns, at one sync per record (the rollback journal needs
  // several). Where the log cannot be used (no shared memory on the file's
  // file system) the rollback journal stays, equally durable.
  Statement wal = Prepare(m_db, "PRAGMA journal_mode = WAL");
  if (wal) sqlite3_step(wal.get());
  wal.reset();
  // Deleted records are overwritten, not left in free pages.
  return Exec(m_db, "PRAGMA synchronous = FULL") && Exec(m_db, "PRAGMA secure_delete = ON");
}

void SqliteHistoryStore::CheckFatal(int rc) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) Close();
}

bool SqliteHistoryStore::LoadRecords() {
  m_records.clear();
  m_loaded = false;
  if (!m_db) return false;
  Statement s = Prepare(m_db, "SELECT rowid, \"您已观看过的电影\", \"网站\" FROM history ORDER BY rowid");
  if (!s) return false;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    m_records.push_back({sqlite3_column_int64(s.get(), 0), ColumnBytes(s.get(), 1), ColumnBytes(s.get(), 2)});
  }
  if (rc != SQLITE_DONE) {
    m_records.clear();
    s.reset();
    CheckFatal(rc);
    return false;
  }
  m_loaded = true;
  return true;
}

int SqliteHistoryStore::RecordCount() {
  // Re-read on every count: the list is rebuilt from the file, which another
  // instance of the program may have changed meanwhile.
  LoadRecords();
  return int(m_records.size());
}

void SqliteHistoryStore::GoToRecord(int n) { m_current = n; }

Text SqliteHistoryStore::ReadField(const Text& fieldName) {
  if (!m_loaded) LoadRecords();
  if (m_current < 1 || std::size_t(m_current) > m_records.size()) return {};
  const Record& r = m_records[std::size_t(m_current - 1)];
  if (fieldName == TitleFieldName()) return r.title;
  if (fieldName == LinkFieldName()) return r.link;
  return {};
}

std::vector<HistoryRecord> SqliteHistoryStore::ReadAll() {
  // One statement reading the two columns straight into the result; the
  // record snapshot that ReadField walks is left alone.
  std::vector<HistoryRecord> records;
  if (!m_db) return records;
  Statement s = Prepare(m_db, "SELECT \"您已观看过的电影\", \"网站\" FROM history ORDER BY rowid");
  if (!s) return records;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
    records.push_back({ColumnBytes(s.get(), 0), ColumnBytes(s.get(), 1)});
  if (rc != SQLITE_DONE) {
    records.clear();
    s.reset();
    CheckFatal(rc);
  }
  return records;
}

void SqliteHistoryStore::Append(const Text& title, const Text& link) {
  if (!m_db) return;
  Statement s = Prepare(m_db, "INSERT INTO history(\"您已观看过的电影\", \"网站\") VALUES(?1, ?2)");
  if (!s) return;
  BindBytes(s.get(), 1, title);
  BindBytes(s.get(), 2, link);
  const int rc = sqlite3_step(s.get());
  s.reset();
  if (rc != SQLITE_DONE) {
    CheckFatal(rc);
    return;
  }
  if (m_loaded) m_records.push_back({sqlite3_last_insert_rowid(m_db), title, link});
}

void SqliteHistoryStore::DeleteFirstMatch(const Text& title) {
  if (!m_db) return;
  Statement s = Prepare(m_db,
                        "DELETE FROM history WHERE rowid = (SELECT rowid FROM history WHERE \"您已观看过的电影\" = ?1 "
                        "ORDER BY rowid LIMIT 1) RETURNING rowid");
  if (!s) return;
  BindBytes(s.get(), 1, title);
  int rc = sqlite3_step(s.get());
  std::int64_t deleted = 0;
  bool found = false;
  if (rc == SQLITE_ROW) {
    deleted = sqlite3_column_int64(s.get(), 0);
    found = true;
    rc = sqlite3_step(s.get());
  }
  s.reset();
  if (rc != SQLITE_DONE) {
    CheckFatal(rc);
    m_loaded = false;
    return;
  }
  // Move the overwritten page from the log into the file, so the deleted
  // record is gone from the disk at once. Best effort: a reader elsewhere
  // may hold the log back until later.
  if (found) sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (found && m_loaded) {
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.rowid == deleted; });
    if (it != m_records.end()) m_records.erase(it);
  }
}

}  // namespace lz
