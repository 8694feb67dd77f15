#pragma once
// A history store held in memory, for handler tests. Open(path) switches to
// the record list kept under that path (empty at first), so a test can see
// which file a handler opened; records survive reopening the same path.
// Paths listed in `unopenable` behave as a file that cannot be opened.
#include <QSet>
#include <QString>
#include <map>
#include <utility>
#include <vector>

#include "history/HistoryStore.h"

namespace lz {

class MemoryHistoryStore final : public HistoryStore {
 public:
  using Record = std::pair<Text, Text>;  // title, link

  void Open(const QString& path) override;
  int RecordCount() override;
  void GoToRecord(int n) override { m_current = n; }
  Text ReadField(const Text& fieldName) override;
  void Append(const Text& title, const Text& link) override;
  void DeleteFirstMatch(const Text& title) override;

  // The records of the open file (empty when none is open).
  const std::vector<Record>& Records() const;
  // Records kept under `path`, for seeding before a handler opens it.
  std::vector<Record>& RecordsAt(const QString& path) { return m_files[path]; }

  QString openPath;   // last path passed to Open
  int openCount = 0;  // number of Open calls
  QSet<QString> unopenable;

 private:
  std::map<QString, std::vector<Record>> m_files;
  std::vector<Record>* m_open = nullptr;
  int m_current = 1;
};

}  // namespace lz
