#pragma once
// A page view without a browser: it keeps its address, visibility and
// geometry and records every call, e.g. "navigate http://...", "show",
// "place -1,-1,1009,598".
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

#include "ui/PageView.h"

namespace lz {

class RecordingPageView : public PageView {
 public:
  RecordingPageView(const QString& name, PageViewKind kind) : m_name(name), m_kind(kind) {}

  // A factory that keeps every view it made, by name, in `made` (may be null).
  static PageViewFactory Factory(std::map<QString, RecordingPageView*>* made = nullptr);

  QString Name() const override { return m_name; }
  PageViewKind Kind() const { return m_kind; }
  void Navigate(const Text& address) override;
  void SetAddress(const Text& address) override;
  Text Address() const override { return m_address; }
  void Show() override;
  void Hide() override;
  bool IsVisible() const override { return m_visible; }
  void Place(int left, int top, int width, int height) override;
  QRect Geometry() const override { return m_geometry; }
  quintptr NativeHandle() const override { return 0; }
  QWidget* Widget() override { return nullptr; }
  void Destroy() override;
  bool IsDestroyed() const override { return m_destroyed; }
  void SetNewWindowHandler(NewWindowHandler handler) override { m_newWindow = std::move(handler); }
  // A copy named like this view, recorded here as "clone"; null while
  // failClones is set.
  std::unique_ptr<PageView> CloneFromTemplate() override;

  // Plays a page of this view asking for a new window: the view the
  // handler bound it to, null when none.
  PageView* RequestNewWindow() { return m_newWindow ? m_newWindow() : nullptr; }
  bool failClones = false;
  // Every clone made from this view, in order (owned by whoever took them).
  std::vector<RecordingPageView*> clones;

  // Calls in order, as "navigate ADDR" / "set ADDR" (address as UTF-8) /
  // "show" / "hide" / "place l,t,w,h" / "destroy".
  QStringList calls;
  // Addresses loaded (navigate or set), in order.
  QStringList Loads() const;

 private:
  QString m_name;
  PageViewKind m_kind;
  Text m_address;
  bool m_visible = false;
  QRect m_geometry;
  bool m_destroyed = false;
  NewWindowHandler m_newWindow;
};

}  // namespace lz
