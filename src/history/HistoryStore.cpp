/*
 * Default ReadAll: reads every record by moving the cursor from 1 to RecordCount.
 */
#include "history/HistoryStore.h"

#include <algorithm>

namespace lz {

std::vector<HistoryRecord> HistoryStore::ReadAll() {
  static const Text title = FromQString(QStringLiteral("您已观看过的电影"));
  static const Text link = FromQString(QStringLiteral("网站"));
  std::vector<HistoryRecord> records;
  const int n = RecordCount();
  // Clamped so a negative count reserves nothing rather than a huge size.
  records.reserve(size_t(std::max(n, 0)));
  for (int i = 1; i <= n; ++i) {
    GoToRecord(i);
    records.push_back({ReadField(title), ReadField(link)});
  }
  return records;
}

}  // namespace lz
