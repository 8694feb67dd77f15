#pragma once
// PageView over a QWebEngineView, for both the web-browser controls and the
// HTML views. All views share the default profile (one cookie store).
#include <QPointer>
#include <QWebEngineView>

#include "ui/PageView.h"

namespace lz {

class ViewFullScreen;

class QtPageView : public PageView {
 public:
  QtPageView(const QString& name, PageViewKind kind, QWidget* parent);
  ~QtPageView() override;

  // The factory MainWindow receives in the real program.
  static PageViewFactory Factory();

  QString Name() const override { return m_name; }
  PageViewKind Kind() const { return m_kind; }
  void Navigate(const Text& address) override;
  void SetAddress(const Text& address) override;
  Text Address() const override { return m_address; }
  Text ShownAddress() const override;
  void AfterLoad(std::function<void(bool ok)> then) override;
  void Show() override;
  void Hide() override;
  bool IsVisible() const override;
  void Place(int left, int top, int width, int height) override;
  QRect Geometry() const override;
  quintptr NativeHandle() const override;
  QWidget* Widget() override;
  void Destroy() override;
  bool IsDestroyed() const override { return m_destroyed; }
  void SetNewWindowHandler(NewWindowHandler handler) override;
  std::unique_ptr<PageView> CloneFromTemplate() override;

  QWebEngineView* WebView() const { return m_view; }
  // True while the page holds the screen (see ViewFullScreen).
  bool IsFullScreen() const;

  // The box's own site answers again at `newBase` (http://127.0.0.1:PORT)
  // after it was down at `oldBase`: every view whose page on the site could
  // not be loaded meanwhile loads it again, moved to the new port when the
  // site moved.
  static void ReloadFailedSitePages(const QString& oldBase, const QString& newBase);
  // The site page this view could not load while the site was down; empty
  // when there is none.
  QUrl FailedSitePage() const;

 private:
  QString m_name;
  PageViewKind m_kind;
  QPointer<QWebEngineView> m_view;
  QPointer<ViewFullScreen> m_fullScreen;
  Text m_address;
  bool m_destroyed = false;
};

}  // namespace lz
