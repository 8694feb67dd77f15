#include "platform/QtPageView.h"

#include <QUrl>
#include <QWebEngineView>

#include "platform/NewWindowPage.h"

namespace lz {

QtPageView::QtPageView(const QString& name, PageViewKind kind, QWidget* parent)
    : m_name(name), m_kind(kind), m_view(new QWebEngineView(parent)) {
  m_view->setObjectName(name);
  // Our own page class, so that new-window requests reach the handler.
  m_view->setPage(new NewWindowPage(m_view));
}

QtPageView::~QtPageView() { Destroy(); }

PageViewFactory QtPageView::Factory() {
  return [](const QString& name, PageViewKind kind, QWidget* parent) -> std::unique_ptr<PageView> {
    return std::make_unique<QtPageView>(name, kind, parent);
  };
}

void QtPageView::Navigate(const Text& address) {
  m_address = address;
  if (!m_view) return;
  // Tolerant parsing keeps the link exactly as given: a cloud-play address
  // carries the raw link after "?u=", with its own ":" "?" and "&".
  m_view->setUrl(QUrl(ToQString(address), QUrl::TolerantMode));
}

void QtPageView::SetAddress(const Text& address) { Navigate(address); }

void QtPageView::Show() {
  if (m_view) m_view->show();
}

void QtPageView::Hide() {
  if (m_view) m_view->hide();
}

bool QtPageView::IsVisible() const { return m_view && !m_view->isHidden(); }

void QtPageView::Place(int left, int top, int width, int height) {
  if (m_view) m_view->setGeometry(left, top, width < 0 ? 0 : width, height < 0 ? 0 : height);
}

QRect QtPageView::Geometry() const { return m_view ? m_view->geometry() : QRect(); }

quintptr QtPageView::NativeHandle() const { return m_view ? quintptr(m_view->winId()) : 0; }

QWidget* QtPageView::Widget() { return m_view; }

void QtPageView::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  delete m_view.data();
}

void QtPageView::SetNewWindowHandler(NewWindowHandler handler) {
  auto* page = m_view ? qobject_cast<NewWindowPage*>(m_view->page()) : nullptr;
  if (!page) return;
  if (!handler) {
    page->SetHandler(nullptr);
    return;
  }
  page->SetHandler([handler = std::move(handler)]() -> QWebEnginePage* {
    auto* target = dynamic_cast<QtPageView*>(handler());
    return target && target->WebView() ? target->WebView()->page() : nullptr;
  });
}

std::unique_ptr<PageView> QtPageView::CloneFromTemplate() {
  if (!m_view) return nullptr;
  auto clone = std::make_unique<QtPageView>(m_name, m_kind, m_view->parentWidget());
  clone->Place(m_view->x(), m_view->y(), m_view->width(), m_view->height());
  clone->Hide();
  return clone;
}

}  // namespace lz
