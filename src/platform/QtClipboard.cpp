#include "platform/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace lz {

QtClipboard::QtClipboard() {
  if (QClipboard* c = QGuiApplication::clipboard()) {
    QObject::connect(c, &QClipboard::changed, &m_context, [this](QClipboard::Mode mode) {
      if (mode == QClipboard::Clipboard) m_valid = false;
    });
  }
}

QtClipboard::~QtClipboard() = default;

Text QtClipboard::ReadText() {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return {};
  if (m_valid && m_age.isValid() && m_age.elapsed() < kMaxCacheAgeMs) return m_cached;
  m_cached = FromQString(c->text(QClipboard::Clipboard));
  m_valid = true;
  m_age.start();
  return m_cached;
}

void QtClipboard::WriteText(const Text& text) {
  m_valid = false;
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(ToQString(text), QClipboard::Clipboard);
}

}  // namespace lz
