#pragma once
// An ordered list of elements of an attached document, with one selected
// element. Filled by HtmlPage::Attach.
#include <memory>
#include <vector>

#include "web/DocumentAccess.h"
#include "web/GbkText.h"

namespace lz {

class ElementSet {
 public:
  using Element = DocumentAccess::Element;

  ElementSet() = default;
  ElementSet(std::shared_ptr<DocumentAccess> access, quint64 token, DocumentAccess::Kind kind,
             std::vector<Element> elements);

  // Selects by key: a whole number n from 1 to Count() selects the n-th
  // element; otherwise the first element whose id, or else whose name,
  // equals the key exactly. False (selection unchanged) when nothing
  // matches or the key is empty.
  bool Select(const Text& key);
  // Writes the selected element's "value" (passed to the page as data).
  // No effect without a selection.
  void SetValue(const Text& value);
  // Calls the selected element's "click". No effect without a selection.
  void Click();

  int Count() const { return static_cast<int>(m_elements.size()); }
  // 1-based position of the selected element, 0 when none is selected.
  int Selected() const { return m_selected + 1; }
  const std::vector<Element>& Elements() const { return m_elements; }

 private:
  std::shared_ptr<DocumentAccess> m_access;
  quint64 m_token = 0;
  DocumentAccess::Kind m_kind = DocumentAccess::Kind::TextBox;
  std::vector<Element> m_elements;
  int m_selected = -1;
};

}  // namespace lz
