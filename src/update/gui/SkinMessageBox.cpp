/*
 * A modal information box built on PaintedWindow: a close-only frame over the update background,
 * an icon, wrapped white text and a 确认 button that accepts. showEvent centres it on the screen's
 * available area; ShowInformation beeps, then runs the box on the stack until it closes.
 */
#include "update/gui/SkinMessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include "update/gui/PaintedButton.h"

namespace lz {

SkinMessageBox::SkinMessageBox(QWidget* owner, const QString& title, const QString& body) : PaintedWindow(owner) {
  setObjectName(QStringLiteral("系统设置"));
  setWindowTitle(title);
  setModal(true);
  resize(360, 220);
  QPixmap background(QStringLiteral(":/update/update_background.jpg"));
  AttachFrame(background, kFrameClose);

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  icon->setGeometry(18, 46, 32, 32);

  auto* text = new QLabel(body, this);
  text->setObjectName(QStringLiteral("内容"));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setStyleSheet(QStringLiteral("color: white;"));
  text->setGeometry(62, 44, 280, 120);

  PaintedButton* ok = AddButton(QStringLiteral("确认"), 1, QRect(140, 176, 80, 26));
  ok->setObjectName(QStringLiteral("确认"));
  // The close frame button rejects; only this button accepts.
  connect(ok, &PaintedButton::clicked, this, &QDialog::accept);
}

void SkinMessageBox::showEvent(QShowEvent* e) {
  PaintedWindow::showEvent(e);
  // On an available area centred at (959, 519), the 360 by 220 box, whose rect centre is (179,
  // 109), moves to (780, 410).
  if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

void SkinMessageBox::ShowInformation(QWidget* owner, const QString& title, const QString& body) {
  QApplication::beep();
  SkinMessageBox box(owner, title, body);
  box.exec();
}

}  // namespace lz
