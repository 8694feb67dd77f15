#pragma once
// Fullscreen for a page view: a page that asks for fullscreen (the player's
// fullscreen button, a double-click on the picture, the F key) gets the
// whole screen. The view's window goes fullscreen, the view fills it and
// lies above everything else in it, and the window's other controls are
// hidden; Esc or the page's own exit brings the window, the view's place
// and the controls back as they were.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

class QWebEngineView;

namespace lz {

class ViewFullScreen : public QObject {
 public:
  // `changed` runs after the view has left fullscreen (the window may want
  // to put its controls right again).
  ViewFullScreen(QWebEngineView* view, std::function<void()> changed);

  bool Active() const { return m_active; }
  // While fullscreen: the place the window gives the view, taken up again
  // once fullscreen ends; the view itself keeps filling the window.
  void SetNormalGeometry(const QRect& geometry);
  QRect NormalGeometry() const { return m_normal; }
  // Leaves fullscreen now (the view is hidden or goes away) and tells the
  // page. `window`: give the window its size back (not while it goes too).
  void Leave(bool window = true);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Enter();
  void Restore(bool window = true);
  void Fill();

  QPointer<QWebEngineView> m_view;
  std::function<void()> m_changed;
  bool m_active = false;
  QRect m_normal;
  Qt::WindowStates m_windowState;
  QRect m_windowGeometry;
  std::vector<QPointer<QWidget>> m_hidden;
  QPointer<QWidget> m_above;  // the sibling that lay right above the view
  QPointer<QObject> m_keys;   // where Esc is watched for
};

}  // namespace lz
