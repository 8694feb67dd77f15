/*
 * Tests the notice path. FindProcessWindow and ListVisibleTopWindows find the process's visible
 * top window, InstallNoticeHandler makes 网页_访问's argument notice a message box owned by that
 * window, and ShowNotice maps each style code to an icon and returns a code for the pressed
 * button. Notices are modal and block, so AnswerNextBox must be armed before each call.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "web/PageAccess.h"
#include "web/gui/ProcessWindow.h"
#include "web/gui/ShowNotice.h"

using namespace lz;

namespace {

// Snapshot of the modal box, filled by the timer while the notice call is still blocked.
struct SeenBox {
  QWidget* parent = nullptr;
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
};

// Once the box is up, records it and presses `button`.
void AnswerNextBox(SeenBox& seen, QMessageBox::StandardButton button) {
  // The 50 ms delay lets the box open first; seen is captured by reference, so it must outlive the
  // box.
  QTimer::singleShot(50, [&seen, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen.parent = box->parentWidget();
    seen.text = box->text();
    seen.title = box->windowTitle();
    seen.icon = box->icon();
    seen.buttons = int(box->buttons().size());
    box->button(button)->click();
  });
}

}  // namespace

TEST(Notice, OwnerIsTheFirstVisibleWindowOfTheProcess) {
  EXPECT_EQ(FindProcessWindow(), nullptr);
  QWidget hidden;
  QWidget shown;
  shown.setWindowTitle(QStringLiteral("澜舟影视盒"));
  shown.show();
  EXPECT_EQ(FindProcessWindow(), &shown);
  const std::vector<TopWindowInfo> windows = ListVisibleTopWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].handle, reinterpret_cast<quintptr>(&shown));
  EXPECT_EQ(ToQString(windows[0].title), QStringLiteral("澜舟影视盒"));
  EXPECT_EQ(windows[0].className, "QWidget");
}

TEST(Notice, BadMethodNoticeIsOwnedByTheMainWindowAndReturnsButtonCodes) {
  QWidget main;
  main.show();
  InstallNoticeHandler();

  SeenBox seen;
  AnswerNextBox(seen, QMessageBox::Ok);
  Text address = "http://127.0.0.1:9/x";
  // Method 3 is rejected, so the call returns an empty result after the notice.
  EXPECT_EQ(网页_访问(address, 3), "");
  EXPECT_EQ(seen.parent, &main);
  EXPECT_EQ(seen.text, QStringLiteral("【网页_访问】命令的第二个【访问方式】参数有误,请返回修改"));
  EXPECT_EQ(seen.title, QStringLiteral("友情提醒"));
  EXPECT_EQ(seen.icon, QMessageBox::Information);
  EXPECT_EQ(seen.buttons, 1);

  // Style, pressed button, expected return code and icon; for example 0x34 with No must give
  // Warning and 6.
  struct Case {
    int style;
    QMessageBox::StandardButton press;
    int result;
    QMessageBox::Icon icon;
  } cases[] = {
      {0x40, QMessageBox::Ok, 0, QMessageBox::Information},
      {0x21, QMessageBox::Cancel, 1, QMessageBox::Question},
      {0x34, QMessageBox::No, 6, QMessageBox::Warning},
      {0x13, QMessageBox::Yes, 5, QMessageBox::Critical},
  };
  for (const auto& c : cases) {
    SeenBox box;
    AnswerNextBox(box, c.press);
    EXPECT_EQ(ShowNotice(FromQString(QStringLiteral("提示")), c.style, FromQString(QStringLiteral("标题"))), c.result);
    EXPECT_EQ(box.icon, c.icon);
    EXPECT_EQ(box.title, QStringLiteral("标题"));
  }
  // Clears the handler so later tests do not get this notice behaviour.
  SetNoticeHandler(nullptr);
}
