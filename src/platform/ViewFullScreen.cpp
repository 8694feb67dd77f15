#include "platform/ViewFullScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace lz {

ViewFullScreen::ViewFullScreen(QWebEngineView* view, std::function<void()> changed)
    : QObject(view), m_view(view), m_changed(std::move(changed)) {
  QObject::connect(view->page(), &QWebEnginePage::fullScreenRequested, this,
                   [this](QWebEngineFullScreenRequest request) {
                     request.accept();
                     if (request.toggleOn())
                       Enter();
                     else
                       Restore();
                   });
}

void ViewFullScreen::Enter() {
  if (m_active || !m_view) return;
  QWidget* parent = m_view->parentWidget();
  QWidget* window = m_view->window();
  m_active = true;
  m_normal = m_view->geometry();
  m_windowState = window->windowState();
  m_hidden.clear();
  m_above = nullptr;
  if (parent) {
    // Every other control of the window steps aside while it lasts.
    bool passedView = false;
    for (QObject* child : parent->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (!w || w->isWindow()) continue;
      if (w == m_view) {
        passedView = true;
        continue;
      }
      if (passedView && !m_above) m_above = w;
      if (w->isVisible()) {
        m_hidden.emplace_back(w);
        w->hide();
      }
    }
    parent->installEventFilter(this);
  }
  m_view->raise();
  if (!window->isFullScreen()) {
    m_windowGeometry = window->geometry();
    // The whole screen also where no window manager acts on the request
    // (placed first: placing a window ends its fullscreen state).
    if (QScreen* screen = window->screen()) window->setGeometry(screen->geometry());
    window->showFullScreen();
  }
  Fill();
  // Esc leaves; the page's keys (Space, arrows) go on reaching the page.
  m_keys = m_view->focusProxy() ? static_cast<QObject*>(m_view->focusProxy()) : m_view.data();
  m_keys->installEventFilter(this);
  if (m_view != m_keys) m_view->installEventFilter(this);
  m_view->setFocus(Qt::OtherFocusReason);
}

void ViewFullScreen::Fill() {
  if (!m_view) return;
  if (QWidget* parent = m_view->parentWidget())
    m_view->setGeometry(parent->rect());
}

void ViewFullScreen::Restore(bool giveBackWindow) {
  if (!m_active) return;
  m_active = false;
  if (m_keys) m_keys->removeEventFilter(this);
  if (!m_view) return;
  m_view->removeEventFilter(this);
  QWidget* window = m_view->window();
  if (QWidget* parent = m_view->parentWidget()) parent->removeEventFilter(this);
  if (giveBackWindow && !m_windowState.testFlag(Qt::WindowFullScreen)) {
    window->setWindowState(m_windowState);
    if (!(m_windowState & (Qt::WindowMaximized | Qt::WindowMinimized))) window->setGeometry(m_windowGeometry);
  }
  m_view->setGeometry(m_normal);
  for (const QPointer<QWidget>& w : m_hidden)
    if (w) w->show();
  m_hidden.clear();
  if (m_above && m_above->parentWidget() == m_view->parentWidget()) m_view->stackUnder(m_above);
  // The window lays itself out again for the size it has now: a place it
  // gave while fullscreen was for the screen's size, and the window may
  // already have its old size back without a further resize to come.
  if (QWidget* parent = m_view->parentWidget(); parent && giveBackWindow) {
    QResizeEvent resize(parent->size(), parent->size());
    QCoreApplication::sendEvent(parent, &resize);
  }
  if (m_changed && giveBackWindow) m_changed();
}

void ViewFullScreen::SetNormalGeometry(const QRect& geometry) {
  m_normal = geometry;
  Fill();
}

void ViewFullScreen::Leave(bool giveBackWindow) {
  if (!m_active) return;
  Restore(giveBackWindow);
  if (m_view) m_view->page()->triggerAction(QWebEnginePage::ExitFullScreen);
}

bool ViewFullScreen::eventFilter(QObject* watched, QEvent* event) {
  if (m_active && m_view) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        (watched == m_keys || watched == m_view)) {
      m_view->page()->triggerAction(QWebEnginePage::ExitFullScreen);
      return true;
    }
    if (event->type() == QEvent::Resize && watched == m_view->parentWidget()) Fill();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lz
