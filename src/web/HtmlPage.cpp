/*
 * Attach scans once and builds both sets from the same scan token; on failure, the previous sets
 * and attached flag stay as they were.
 */
#include "web/HtmlPage.h"

#include <utility>

namespace lz {

HtmlPage::HtmlPage(std::shared_ptr<DocumentAccess> access) : m_access(std::move(access)) {}

bool HtmlPage::Attach(quintptr nativeHandle) {
  DocumentAccess::Scan scan;
  if (!m_access || !m_access->ScanDocument(nativeHandle, &scan)) return false;
  m_textBoxes = ElementSet(m_access, scan.token, DocumentAccess::Kind::TextBox, std::move(scan.textBoxes));
  m_buttons = ElementSet(m_access, scan.token, DocumentAccess::Kind::Button, std::move(scan.buttons));
  m_attached = true;
  return true;
}

}  // namespace lz
