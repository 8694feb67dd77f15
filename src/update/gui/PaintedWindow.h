#pragma once
// The painted-window toolkit's window: no system frame; a background
// picture fills it, a title strip carries the title and the frame buttons
// chosen by the style bits, and the strip drags the window.
#include <QDialog>
#include <QPixmap>

namespace lz {

class PaintedButton;

class PaintedWindow : public QDialog {
  Q_OBJECT
 public:
  // Frame buttons, by style bit: close and the settings button.
  static constexpr int kFrameClose = 0x02;
  static constexpr int kFrameSettings = 0x20;
  // Event numbers of FrameEvent: a frame button pressed, a painted button clicked.
  static constexpr int kEventFrameButton = 1;
  static constexpr int kEventButtonClicked = 2;

  explicit PaintedWindow(QWidget* parent = nullptr);

  // Attaches the frame: the background picture and the frame buttons of `style`.
  void AttachFrame(const QPixmap& background, int style);
  // Adds a painted button; its clicks arrive as FrameEvent(id, kEventButtonClicked).
  PaintedButton* AddButton(const QString& caption, int elementId, const QRect& geometry);
  PaintedButton* FrameButton(int type) const;

 signals:
  // (element id, event number)
  void FrameEvent(int elementId, int event);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void PlaceFrameButtons();

  QPixmap m_background;
  int m_style = 0;
  QList<PaintedButton*> m_frameButtons;
  QPoint m_dragOffset;
  bool m_dragging = false;
};

}  // namespace lz
