#pragma once
// A progress bar drawn by the painted-window toolkit.
#include <QWidget>

namespace lz {

class PaintedProgressBar : public QWidget {
  Q_OBJECT
 public:
  PaintedProgressBar(int maximum, QWidget* parent);
  void SetValue(int value);
  int Value() const { return m_value; }
  int Maximum() const { return m_maximum; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int m_maximum;
  int m_value = 0;
};

}  // namespace lz
