#pragma once
// The small modal window through which every play starts: it says that a
// playable address was copied and offers "播 放", "彩虹模式", "音符云播" and
// "取 消". It keeps no data; its modes are handlers set by the opener.
#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace lz {

class PlayChoiceDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PlayChoiceDialog(QWidget* parent = nullptr);

  // Created handler: skin the dialog, then put it above other windows.
  void OnCreated(const std::function<void(QWidget&)>& attachSkin);

  // "播 放": the handler closes the dialog itself.
  std::function<void()> onPlay;
  // "彩虹模式" and "音符云播": the dialog closes once the handler returns.
  std::function<void()> onRainbow;
  std::function<void()> onPortalPlay;

  QLabel* 透明标签1() const { return m_透明标签1; }
  QPushButton* 播放1() const { return m_播放1; }
  QPushButton* 彩虹模式() const { return m_彩虹模式; }
  QPushButton* 音符云播() const { return m_音符云播; }
  QPushButton* 按钮2() const { return m_按钮2; }

 private:
  QLabel* m_透明标签1;
  QPushButton* m_播放1;
  QPushButton* m_彩虹模式;
  QPushButton* m_音符云播;
  QPushButton* m_按钮2;
};

}  // namespace lz
