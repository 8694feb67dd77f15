/*
 * Answers new-window requests with the handler's page, else null.
 */
#include "platform/NewWindowPage.h"

namespace lz {

QWebEnginePage* NewWindowPage::createWindow(WebWindowType) { return m_handler ? m_handler() : nullptr; }

}  // namespace lz
