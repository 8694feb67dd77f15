/*
 * Wraps one element list from a document scan and keeps its token and kind, so writes and clicks
 * on the selected element go back through the shared DocumentAccess; SetValue and Click need a
 * successful Select first.
 */
#include "web/ElementSet.h"

#include <utility>

namespace lz {

namespace {

bool ReadWholeNumber(const QString& key, int* n) {
  // Nine digits at most, so toInt cannot overflow an int.
  if (key.isEmpty() || key.size() > 9) return false;
  for (QChar c : key) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  *n = key.toInt();
  return true;
}

}  // namespace

ElementSet::ElementSet(std::shared_ptr<DocumentAccess> access, quint64 token, DocumentAccess::Kind kind,
                       std::vector<Element> elements)
    : m_access(std::move(access)), m_token(token), m_kind(kind), m_elements(std::move(elements)) {}

bool ElementSet::Select(const Text& key) {
  if (key.empty()) return false;
  const QString k = ToQString(key);
  int n = 0;
  // With three elements, key "2" selects index 1; "0" or a number above Count() falls through to
  // the id and name search.
  if (ReadWholeNumber(k, &n) && n >= 1 && n <= Count()) {
    m_selected = n - 1;
    return true;
  }
  // Takes the first element in order whose id or name equals the key.
  for (int i = 0; i < Count(); ++i) {
    if (m_elements[i].id == k || m_elements[i].name == k) {
      m_selected = i;
      return true;
    }
  }
  return false;
}

void ElementSet::SetValue(const Text& value) {
  if (m_selected < 0 || !m_access) return;
  m_access->SetValue(m_token, m_kind, m_selected, ToQString(value));
}

void ElementSet::Click() {
  if (m_selected < 0 || !m_access) return;
  m_access->Click(m_token, m_kind, m_selected);
}

}  // namespace lz
