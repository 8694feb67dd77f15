#include "support/RecordingPageView.h"

#include <map>

namespace lz {

PageViewFactory RecordingPageView::Factory(std::map<QString, RecordingPageView*>* made) {
  return [made](const QString& name, PageViewKind kind, QWidget*) -> std::unique_ptr<PageView> {
    auto v = std::make_unique<RecordingPageView>(name, kind);
    if (made) (*made)[name] = v.get();
    return v;
  };
}

void RecordingPageView::Navigate(const Text& address) {
  m_address = address;
  calls << QStringLiteral("navigate ") + ToQString(address);
}

void RecordingPageView::SetAddress(const Text& address) {
  m_address = address;
  calls << QStringLiteral("set ") + ToQString(address);
}

void RecordingPageView::Show() {
  m_visible = true;
  calls << QStringLiteral("show");
  VisibilityChanged();
}

void RecordingPageView::Hide() {
  m_visible = false;
  calls << QStringLiteral("hide");
  VisibilityChanged();
}

void RecordingPageView::Place(int left, int top, int width, int height) {
  m_geometry = QRect(left, top, width, height);
  calls << QStringLiteral("place %1,%2,%3,%4").arg(left).arg(top).arg(width).arg(height);
}

void RecordingPageView::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  m_visible = false;
  calls << QStringLiteral("destroy");
}

std::unique_ptr<PageView> RecordingPageView::CloneFromTemplate() {
  calls << QStringLiteral("clone");
  if (failClones) return nullptr;
  auto clone = std::make_unique<RecordingPageView>(m_name, m_kind);
  clone->Place(m_geometry.x(), m_geometry.y(), m_geometry.width(), m_geometry.height());
  clones.push_back(clone.get());
  return clone;
}

QStringList RecordingPageView::Loads() const {
  QStringList out;
  for (const QString& c : calls) {
    if (c.startsWith(QStringLiteral("navigate ")))
      out << c.mid(9);
    else if (c.startsWith(QStringLiteral("set ")))
      out << c.mid(4);
  }
  return out;
}

}  // namespace lz
