#pragma once
// An ordered list of elements of the document shown in an HTML view, with
// one selected element. Filled by HtmlPage::Attach; the elements themselves
// stay in the page and are reached through the view.
#include <QPointer>
#include <QString>
#include <QWebEngineView>
#include <vector>

#include "web/GbkText.h"

namespace lz {

class ElementSet {
 public:
  struct Element {
    QString id;
    QString name;
  };

  ElementSet() = default;

  // Selects by key: a whole number n from 1 to Count() selects the n-th
  // element; otherwise the first element whose id, or else whose name,
  // equals the key exactly. False (selection unchanged) when nothing
  // matches or the key is empty.
  bool Select(const Text& key);
  // Writes the selected element's "value". The text reaches the page as
  // data, never as script. No effect without a selection.
  void SetValue(const Text& value);
  // Calls the selected element's "click". No effect without a selection.
  void Click();

  int Count() const { return static_cast<int>(m_elements.size()); }
  // 1-based position of the selected element, 0 when none is selected.
  int Selected() const { return m_selected + 1; }
  const std::vector<Element>& Elements() const { return m_elements; }

 private:
  friend class HtmlPage;
  ElementSet(QWebEngineView* view, qint64 generation, char kind, std::vector<Element> elements);

  // Runs `body` on the selected element, available to the script as `e`,
  // with `argument` (JSON text) as `v`; waits for it to finish.
  void RunOnSelected(const QString& body, const QString& argument);

  QPointer<QWebEngineView> m_view;
  qint64 m_generation = 0;
  char m_kind = 't';
  std::vector<Element> m_elements;
  int m_selected = -1;
};

}  // namespace lz
