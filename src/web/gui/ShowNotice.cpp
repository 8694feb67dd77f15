/*
 * Builds a QMessageBox from a design style code. The high nibble picks the icon and the low nibble
 * a list of button and code pairs, and the pressed button is mapped back through that same list.
 * InstallNoticeHandler sends the core's notices here.
 */
#include "web/gui/ShowNotice.h"

#include <QMessageBox>
#include <QPushButton>

#include "web/PageAccess.h"
#include "web/gui/ProcessWindow.h"

namespace lz {

int ShowNotice(const Text& text, int style, const std::optional<Text>& title, QWidget* owner) {
  // The lookup can also give null, and the box is then shown without an owner.
  if (!owner) owner = FindProcessWindow();
  QMessageBox box(owner);
  box.setText(ToQString(text));
  box.setWindowTitle(title ? ToQString(*title) : QStringLiteral("友情提醒"));
  // High nibbles other than 1 to 4 show no icon.
  switch (style & 0xF0) {
    case 0x10:
      box.setIcon(QMessageBox::Critical);
      break;
    case 0x20:
      box.setIcon(QMessageBox::Question);
      break;
    case 0x30:
      box.setIcon(QMessageBox::Warning);
      break;
    case 0x40:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  using B = QMessageBox::StandardButton;
  // Design button codes: OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No 7.
  struct Choice {
    B button;
    int code;
  };
  std::vector<Choice> choices;
  // Low nibbles 6 to 15 fall back to OK alone.
  switch (style & 0x0F) {
    case 1:
      choices = {{B::Ok, 1}, {B::Cancel, 2}};
      break;
    case 2:
      choices = {{B::Abort, 3}, {B::Retry, 4}, {B::Ignore, 5}};
      break;
    case 3:
      choices = {{B::Yes, 6}, {B::No, 7}, {B::Cancel, 2}};
      break;
    case 4:
      choices = {{B::Yes, 6}, {B::No, 7}};
      break;
    case 5:
      choices = {{B::Retry, 4}, {B::Cancel, 2}};
      break;
    default:
      choices = {{B::Ok, 1}};
      break;
  }
  QMessageBox::StandardButtons buttons;
  for (const Choice& c : choices) buttons |= c.button;
  box.setStandardButtons(buttons);
  box.exec();
  // When this matches no listed button, the fallbacks below choose the result.
  const auto pressed = box.standardButton(box.clickedButton());
  for (const Choice& c : choices)
    if (c.button == pressed) return c.code - 1;
  // Closed without a button: the escape button's code, else OK's.
  for (const Choice& c : choices)
    if (c.button == B::Cancel) return c.code - 1;
  // Example: style 4 (Yes/No) closed without a button has no Cancel, so it returns Yes's 6 minus
  // 1, which is 5.
  return choices.front().code - 1;
}

void InstallNoticeHandler() {
  SetNoticeHandler([](const Text& text, int style, const Text& title) {
    // The owner is looked up each time a notice appears, not once at install.
    return ShowNotice(text, style, title, FindProcessWindow());
  });
}

}  // namespace lz
