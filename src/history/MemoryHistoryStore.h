#pragma once
// A history kept in memory only: the same operations as the file-backed
// store, nothing written anywhere. Used where no history file is wanted.
#include <utility>
#include <vector>

#include "history/HistoryStore.h"

namespace lz {

class MemoryHistoryStore : public HistoryStore {
 public:
  struct Record {
    Text title;
    Text link;
    bool operator==(const Record&) const = default;
  };

  void Open(const QString& path) override;
  int RecordCount() override { return int(m_records.size()); }
  void GoToRecord(int n) override { m_current = n; }
  Text ReadField(const Text& fieldName) override;
  void Append(const Text& title, const Text& link) override { m_records.push_back({title, link}); }
  void DeleteFirstMatch(const Text& title) override;

  const std::vector<Record>& Records() const { return m_records; }
  QString OpenedPath() const { return m_path; }

 private:
  std::vector<Record> m_records;
  int m_current = 0;
  QString m_path;
};

}  // namespace lz
