#include "platform/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace lz {

Text QtClipboard::ReadText() {
  QClipboard* c = QGuiApplication::clipboard();
  return c ? FromQString(c->text(QClipboard::Clipboard)) : Text();
}

void QtClipboard::WriteText(const Text& text) {
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(ToQString(text), QClipboard::Clipboard);
}

}  // namespace lz
