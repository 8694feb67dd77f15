/*
 * Keeps records in a vector where record n is element n-1; GoToRecord only sets the cursor that
 * ReadField checks.
 */
#include "history/MemoryHistoryStore.h"

#include <QString>
#include <algorithm>

namespace lz {

// Only remembers the path; records already held stay.
void MemoryHistoryStore::Open(const QString& path) { m_path = path; }

Text MemoryHistoryStore::ReadField(const Text& fieldName) {
  // A cursor of 0 (never moved) or one past the end reads empty.
  if (m_current < 1 || m_current > RecordCount()) return {};
  const Record& r = m_records[size_t(m_current - 1)];
  if (fieldName == FromQString(QStringLiteral("您已观看过的电影"))) return r.title;
  if (fieldName == FromQString(QStringLiteral("网站"))) return r.link;
  return {};
}

void MemoryHistoryStore::DeleteFirstMatch(const Text& title) {
  auto it = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.title == title; });
  if (it != m_records.end()) m_records.erase(it);
}

}  // namespace lz
