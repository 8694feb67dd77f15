#pragma once
// Access to the document shown in an embedded HTML view: its text boxes and
// buttons (main document first, then each same-origin frame, one level
// deep) as two element sets, rebuilt by each attach.
#include <memory>

#include "web/DocumentAccess.h"
#include "web/ElementSet.h"

namespace lz {

class HtmlPage {
 public:
  explicit HtmlPage(std::shared_ptr<DocumentAccess> access);

  // Attaches to the document of the view with this handle (PageView::NativeHandle)
  // and replaces both sets by fresh ones with nothing selected. False, with
  // the sets unchanged, when no document could be read.
  bool Attach(quintptr nativeHandle);
  bool IsAttached() const { return m_attached; }

  ElementSet& TextBoxSet() { return m_textBoxes; }
  ElementSet& ButtonSet() { return m_buttons; }

 private:
  std::shared_ptr<DocumentAccess> m_access;
  bool m_attached = false;
  ElementSet m_textBoxes;
  ElementSet m_buttons;
};

}  // namespace lz
