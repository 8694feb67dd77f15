/*
 * Keeps record lists per path in a map. `m_open` points at the open path's list, or is null for an
 * unopenable path, and `m_current` is a 1-based cursor that each Open resets to 1.
 */
#include "MemoryHistoryStore.h"

#include <algorithm>

namespace lz {

namespace {
// A static empty list lets Records return a reference when no file is open.
const std::vector<MemoryHistoryStore::Record> kNone;
}

void MemoryHistoryStore::Open(const QString& path) {
  openPath = path;
  ++openCount;
  m_current = 1;
  // Opening a new path creates its empty list. Pointers into std::map values stay valid when other
  // paths are added later.
  m_open = unopenable.contains(path) ? nullptr : &m_files[path];
}

int MemoryHistoryStore::RecordCount() { return m_open ? int(m_open->size()) : 0; }

Text MemoryHistoryStore::ReadField(const Text& fieldName) {
  // A cursor outside 1..size gives an empty value; for example, cursor 4 on three records.
  if (!m_open || m_current < 1 || std::size_t(m_current) > m_open->size()) return {};
  const Record& r = (*m_open)[std::size_t(m_current - 1)];
  if (fieldName == FromQString(QStringLiteral("您已观看过的电影"))) return r.first;
  if (fieldName == FromQString(QStringLiteral("网站"))) return r.second;
  return {};
}

void MemoryHistoryStore::Append(const Text& title, const Text& link) {
  if (m_open) m_open->emplace_back(title, link);
}

// Only the first record with an equal title is removed.
void MemoryHistoryStore::DeleteFirstMatch(const Text& title) {
  if (!m_open) return;
  auto it = std::find_if(m_open->begin(), m_open->end(), [&](const Record& r) { return r.first == title; });
  if (it != m_open->end()) m_open->erase(it);
}

const std::vector<MemoryHistoryStore::Record>& MemoryHistoryStore::Records() const { return m_open ? *m_open : kNone; }

}  // namespace lz
