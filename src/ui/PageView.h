#pragma once
// A page view of MainWindow: the web-browser controls (互联网浏览器A/B and
// their pop-up clones) and the HTML views (网络电视, QQ网络电视, 网络电视1).
//
// Handlers only talk to this interface. The real one wraps QWebEngineView
// (src/platform); tests use a recording view that keeps the call sequence.
// All calls are synchronous and report no failure.
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

#include "web/GbkText.h"

class QWidget;

namespace lz {

// The two kinds of page view the window design uses. Both navigate, show,
// hide and place alike; the kind tells adapters which role a view plays.
enum class PageViewKind { Browser, HtmlView };

class PageView {
 public:
  virtual ~PageView() = default;

  // The control's design name (its objectName), e.g. "互联网浏览器A".
  virtual QString Name() const = 0;
  // Starts loading the address; returns at once.
  virtual void Navigate(const Text& address) = 0;
  // HTML views: setting the address loads the page (same as Navigate).
  virtual void SetAddress(const Text& address) = 0;
  // The address last set or navigated to.
  virtual Text Address() const = 0;
  // The address of the page on screen now, also after a link followed in
  // the page itself; views that load nothing give Address().
  virtual Text ShownAddress() const { return Address(); }
  // Runs `then` once, when the page last navigated to has finished loading
  // (ok: it loaded); a late end of an earlier navigation does not count.
  // Views that load nothing run it at once.
  virtual void AfterLoad(std::function<void(bool ok)> then) { then(true); }

  // Both tell the visibility listener afterwards.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() const = 0;
  // Pixels relative to MainWindow's client area; negative values allowed.
  virtual void Place(int left, int top, int width, int height) = 0;
  virtual QRect Geometry() const = 0;

  // A handle that identifies the control to the page's document access (0
  // when it has none). Getting it changes nothing about the control: it
  // does not make the control a native window.
  virtual quintptr NativeHandle() const = 0;
  // The widget to embed in a window (null for views that have no widget).
  virtual QWidget* Widget() = 0;
  // Removes the control; a second call has no effect.
  virtual void Destroy() = 0;
  virtual bool IsDestroyed() const = 0;

  // Web-browser controls: a page shown here asks for a new window. The
  // handler returns the view that takes the new window's page, or null to
  // let no window open. Without a handler no window opens.
  using NewWindowHandler = std::function<PageView*()>;
  virtual void SetNewWindowHandler(NewWindowHandler handler) { (void)handler; }
  // Copy from a template: a new control like this one (same parent, place
  // and size, its own browser instance), hidden. Null when it cannot be made.
  virtual std::unique_ptr<PageView> CloneFromTemplate() { return nullptr; }

  // Called after every Show and Hide, when the page shown changes and when
  // the view leaves fullscreen, so that the window can follow what is on
  // screen. None by default.
  void SetVisibilityListener(std::function<void()> listener) { m_visibilityListener = std::move(listener); }

 protected:
  void VisibilityChanged() {
    if (m_visibilityListener) m_visibilityListener();
  }

 private:
  std::function<void()> m_visibilityListener;
};

// Creates the page view named `name` as a child of `parent`. MainWindow gets
// one of these: the program passes the QtWebEngine one, tests a recording one.
using PageViewFactory =
    std::function<std::unique_ptr<PageView>(const QString& name, PageViewKind kind, QWidget* parent)>;

}  // namespace lz
