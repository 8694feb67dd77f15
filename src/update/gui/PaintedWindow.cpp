/*
 * A frameless dialog that paints its own background, title strip and border. AttachFrame creates
 * the frame buttons chosen by the style bits, and PlaceFrameButtons lines them up from the right
 * edge of the title strip, again on every resize. Frame-button and painted-button clicks both
 * leave as FrameEvent with an event number. A left press inside the title strip starts a drag that
 * follows the mouse until release.
 */
#include "update/gui/PaintedWindow.h"

#include <QMouseEvent>
#include <QPainter>

#include "update/gui/PaintedButton.h"

namespace lz {
namespace {
constexpr int kTitleHeight = 30;
constexpr int kFrameButtonSize = 24;
}  // namespace

PaintedWindow::PaintedWindow(QWidget* parent) : QDialog(parent) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void PaintedWindow::AttachFrame(const QPixmap& background, int style) {
  m_background = background;
  m_style = style;
  // Buttons from an earlier call are deleted, so calling again replaces the frame.
  qDeleteAll(m_frameButtons);
  m_frameButtons.clear();
  // Right to left: close, then settings.
  for (int type : {kFrameClose, kFrameSettings}) {
    if (!(style & type)) continue;
    auto* b = new PaintedButton(type == kFrameClose ? QStringLiteral("×") : QStringLiteral("≡"), type, this);
    b->setToolTip(type == kFrameClose ? QStringLiteral("关闭") : QStringLiteral("系统设置"));
    connect(b, &PaintedButton::clicked, this, [this, type] { emit FrameEvent(type, kEventFrameButton); });
    // Connected after the FrameEvent lambda, so FrameEvent goes out before the dialog is rejected.
    if (type == kFrameClose) connect(b, &PaintedButton::clicked, this, &QDialog::reject);
    m_frameButtons.append(b);
    b->show();
  }
  PlaceFrameButtons();
  update();
}

PaintedButton* PaintedWindow::AddButton(const QString& caption, int elementId, const QRect& geometry) {
  auto* b = new PaintedButton(caption, elementId, this);
  b->setGeometry(geometry);
  connect(b, &PaintedButton::clicked, this, [this, elementId] { emit FrameEvent(elementId, kEventButtonClicked); });
  b->show();
  return b;
}

PaintedButton* PaintedWindow::FrameButton(int type) const {
  for (PaintedButton* b : m_frameButtons)
    if (b->ElementId() == type) return b;
  return nullptr;
}

void PaintedWindow::PlaceFrameButtons() {
  // With width 430: close at x 402, settings at x 374, both at y 3 and 24 pixels square.
  int x = width() - 4;
  for (PaintedButton* b : m_frameButtons) {
    x -= kFrameButtonSize;
    b->setGeometry(x, (kTitleHeight - kFrameButtonSize) / 2, kFrameButtonSize, kFrameButtonSize);
    x -= 4;
  }
}

void PaintedWindow::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  PlaceFrameButtons();
}

void PaintedWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!m_background.isNull())
    p.drawPixmap(rect(), m_background);
  else
    p.fillRect(rect(), QColor(0x2f, 0x86, 0xb8));
  // Title strip and its text.
  p.fillRect(QRect(0, 0, width(), kTitleHeight), QColor(0, 0, 0, 60));
  QFont f = font();
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  // The right 70 pixels of the strip are left to the frame buttons.
  p.drawText(QRect(10, 0, width() - 80, kTitleHeight), Qt::AlignVCenter | Qt::AlignLeft, windowTitle());
  p.setPen(QColor(255, 255, 255, 140));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void PaintedWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && e->position().y() < kTitleHeight) {
    m_dragging = true;
    // The cursor's offset from the window's corner, kept so the window moves without jumping under
    // the cursor.
    m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
  }
  QDialog::mousePressEvent(e);
}

void PaintedWindow::mouseMoveEvent(QMouseEvent* e) {
  if (m_dragging) move(e->globalPosition().toPoint() - m_dragOffset);
  QDialog::mouseMoveEvent(e);
}

void PaintedWindow::mouseReleaseEvent(QMouseEvent* e) {
  m_dragging = false;
  QDialog::mouseReleaseEvent(e);
}

}  // namespace lz
