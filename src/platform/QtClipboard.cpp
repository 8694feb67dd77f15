/*
 * ReadText serves the kept text while it is valid and either fresh or standing for an over-long
 * text; otherwise it fetches and converts again. A change signal for the clipboard mode or a
 * WriteText call invalidates it.
 */
#include "platform/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "playback/LinkLimits.h"

namespace lz {

QtClipboard::QtClipboard() {
  if (QClipboard* c = QGuiApplication::clipboard()) {
    // m_context as the receiver ends the connection when this object is destroyed; changes of the
    // other selection modes are ignored.
    QObject::connect(c, &QClipboard::changed, &m_context, [this](QClipboard::Mode mode) {
      if (mode == QClipboard::Clipboard) m_valid = false;
    });
  }
}

QtClipboard::~QtClipboard() = default;

Text QtClipboard::ReadText() {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return {};
  // An over-long text ignores the age limit and stays until a change signal.
  if (m_valid && (m_tooLong || (m_age.isValid() && m_age.elapsed() < kMaxCacheAgeMs))) return m_cached;
  const QString text = c->text(QClipboard::Clipboard);
  // Checked before conversion to avoid converting huge text; conversion can lengthen it, hence the
  // second check.
  m_tooLong = text.size() > kMaxLinkLength;
  m_cached = m_tooLong ? Text() : FromQStringKeepingLinks(text);
  if (m_cached.size() > size_t(kMaxLinkLength)) {
    m_tooLong = true;
    m_cached.clear();
  }
  m_valid = true;
  m_age.start();
  return m_cached;
}

void QtClipboard::WriteText(const Text& text) {
  m_valid = false;
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(ToQString(text), QClipboard::Clipboard);
}

}  // namespace lz
