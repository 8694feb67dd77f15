#pragma once
// A line of text drawn by the painted-window toolkit with three colours:
// the letters, a soft halo around them and a one-pixel drop shadow.
#include <QColor>
#include <QWidget>

namespace lz {

class PaintedText : public QWidget {
  Q_OBJECT
 public:
  PaintedText(const QColor& text, const QColor& halo, const QColor& shadow, QWidget* parent);
  void SetText(const QString& text);
  QString Text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_text;
  QColor m_textColor, m_halo, m_shadow;
};

}  // namespace lz
