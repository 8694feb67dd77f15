#pragma once
// The watch history: records of (title, link), fields "您已观看过的电影" and
// "网站" in that order, kept in append order. Record numbers count from 1.
// Real: SQLite file "bflb.vdb" (src/platform); tests may use an in-memory one.
#include <QString>
#include <vector>

#include "web/GbkText.h"

namespace lz {

// One record's exact bytes (GBK).
struct HistoryRecord {
  Text title;
  Text link;
  bool operator==(const HistoryRecord&) const = default;
};

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  // Opens the file; it becomes the one later operations act on. A file that
  // cannot be opened (or is not a history file) leaves the store empty:
  // reads find nothing, appends have no effect. Never reported.
  virtual void Open(const QString& path) = 0;
  // True while a file is open and takes records. Stores that cannot fail
  // keep this default.
  virtual bool IsOpen() const { return true; }
  virtual int RecordCount() = 0;
  virtual void GoToRecord(int n) = 0;
  // The current record's value of the field "您已观看过的电影" or "网站" (GBK names).
  virtual Text ReadField(const Text& fieldName) = 0;
  // Every record of the open file in record order, read afresh (another
  // instance may have changed the file). The default walks the records.
  virtual std::vector<HistoryRecord> ReadAll();
  // Durable when it returns.
  virtual void Append(const Text& title, const Text& link) = 0;
  // Deletes the first record whose title equals `title` exactly.
  virtual void DeleteFirstMatch(const Text& title) = 0;
};

}  // namespace lz
