#pragma once
// The watch history kept in an SQLite file: one table, two BLOB columns named
// "您已观看过的电影" and "网站", rows in rowid (append) order. Values are stored
// as the exact GBK bytes, so a title cut inside a double-byte character comes
// back unchanged.
//
// A file that is not one of ours (other format, another program's SQLite
// database, a damaged history file) is never written: the store then behaves
// as "not openable" (no records, appends ignored) and the file stays as it is.
#include <cstdint>
#include <vector>

#include "history/HistoryStore.h"

struct sqlite3;

namespace lz {

class SqliteHistoryStore final : public HistoryStore {
 public:
  SqliteHistoryStore() = default;
  ~SqliteHistoryStore() override;
  SqliteHistoryStore(const SqliteHistoryStore&) = delete;
  SqliteHistoryStore& operator=(const SqliteHistoryStore&) = delete;

  void Open(const QString& path) override;
  int RecordCount() override;
  void GoToRecord(int n) override;
  Text ReadField(const Text& fieldName) override;
  std::vector<HistoryRecord> ReadAll() override;
  void Append(const Text& title, const Text& link) override;
  void DeleteFirstMatch(const Text& title) override;

  // True while a history file is open and usable.
  bool IsOpen() const override { return m_db != nullptr; }

 private:
  struct Record {
    std::int64_t rowid = 0;
    Text title;
    Text link;
  };

  void Close();
  bool Initialise();
  bool IsOurs();
  bool Configure();
  bool LoadRecords();
  // Closes the file after an error that means it can no longer be trusted.
  void CheckFatal(int rc);

  sqlite3* m_db = nullptr;
  std::vector<Record> m_records;  // snapshot of the table, in record order
  bool m_loaded = false;
  int m_current = 1;
};

}  // namespace lz
