/*
 * Carries out selection and actions on the elements that HtmlPage::Attach recorded. Select picks
 * an index from a 1-based number or from an id or name match. SetValue and Click build a small
 * script that looks the element up again in the page by generation, kind letter and index, then
 * run it through HtmlPage::RunScriptAndWait. Only ids and names are kept here. Each scan replaces
 * the page's store with its own generation, so a set from an older scan finds no element and does
 * nothing.
 */
#include "platform/ElementSet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <utility>

#include "platform/HtmlPage.h"

namespace lz {

namespace {

// The text as a JSON string literal, which is also a JavaScript literal:
// the page receives it as data, whatever quotes or markup it holds.
QString JsonString(const QString& text) {
  // A one-element array lets QJsonDocument do the escaping; for example, ab"c becomes ["ab\"c"].
  QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
  json = json.mid(1, json.size() - 2);  // strip the array brackets
  // JSON allows these two separators unescaped, but older JavaScript ended a string literal at
  // them, so escaping keeps the literal valid in either.
  json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
  json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
  return json;
}

// Accepts only 1 to 9 ASCII digits, so toInt cannot overflow; "007" gives 7, while "+1", " 1" and
// "1a" give false.
bool ReadWholeNumber(const QString& key, int* n) {
  if (key.isEmpty() || key.size() > 9) return false;
  for (QChar c : key) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  *n = key.toInt();
  return true;
}

}  // namespace

ElementSet::ElementSet(QWebEngineView* view, qint64 generation, char kind, std::vector<Element> elements)
    : m_view(view), m_generation(generation), m_kind(kind), m_elements(std::move(elements)) {}

bool ElementSet::Select(const Text& key) {
  if (key.empty()) return false;
  const QString k = ToQString(key);
  int n = 0;
  // Numbers are tried before ids or names, so in a set of 3 the key "2" selects index 1 even if
  // some element's id is "2".
  if (ReadWholeNumber(k, &n) && n >= 1 && n <= Count()) {
    m_selected = n - 1;
    return true;
  }
  // The first element in order whose id or whose name equals the key wins.
  for (int i = 0; i < Count(); ++i) {
    if (m_elements[i].id == k || m_elements[i].name == k) {
      m_selected = i;
      return true;
    }
  }
  return false;
}

void ElementSet::SetValue(const Text& value) {
  RunOnSelected(QStringLiteral("e.value = v;"), JsonString(ToQString(value)));
}

// Click uses no argument, so the literal null fills v.
void ElementSet::Click() { RunOnSelected(QStringLiteral("e.click();"), QStringLiteral("null")); }

void ElementSet::RunOnSelected(const QString& body, const QString& argument) {
  // m_selected is -1 until a successful Select; the QPointer turns null once the view is
  // destroyed.
  if (m_selected < 0 || m_view.isNull()) return;
  // m_kind ('t' or 'b') picks the list; a missing generation leaves s undefined, and the script
  // returns false without acting.
  const QString script = QStringLiteral(
                             "(function (v) {"
                             "  var s = window.__lzElementSets && window.__lzElementSets[%1];"
                             "  var e = s && s.%2[%3];"
                             "  if (!e) return false;"
                             "  %4"
                             "  return true;"
                             "})(%5)")
                             .arg(m_generation)
                             .arg(QLatin1Char(m_kind))
                             .arg(m_selected)
                             .arg(body, argument);
  HtmlPage::RunScriptAndWait(m_view, script);
}

}  // namespace lz
