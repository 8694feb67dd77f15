#pragma once
// The small modal window through which every play starts: it says that a
// playable address was copied and offers "播 放", "彩虹模式", "音符云播" and
// "取 消". It shows the links it offers (fixed when it opens) and returns
// the user's choice from exec(); the opener then plays the chosen mode's link.
#include <QDialog>
#include <functional>

#include "playback/PlayRequest.h"

class QLabel;
class QPushButton;

namespace lz {

class PlayChoiceDialog : public QDialog {
  Q_OBJECT

 public:
  // exec() results.
  enum Choice { Cancel = 0, Play = 1, Rainbow = 2, PortalPlay = 3 };

  explicit PlayChoiceDialog(PlayChoices choices, QWidget* parent = nullptr);

  // The links offered: "播 放"'s and the rainbow and portal modes'. Choices
  // that hold no link disable the three modes and say there is nothing to play.
  const PlayChoices& Choices() const { return m_choices; }
  // The link the given exec() result plays.
  const PlayRequest& RequestFor(Choice choice) const;
  void SetChoices(PlayChoices choices);

  // Created handler: skin the dialog, then put it above other windows.
  void OnCreated(const std::function<void(QWidget&)>& attachSkin);

  QLabel* 透明标签1() const { return m_透明标签1; }
  // The offered link (or why there is none), under the buttons.
  QLabel* 链接() const { return m_链接; }
  QPushButton* 播放1() const { return m_播放1; }
  QPushButton* 彩虹模式() const { return m_彩虹模式; }
  QPushButton* 音符云播() const { return m_音符云播; }
  QPushButton* 按钮2() const { return m_按钮2; }

 private:
  PlayChoices m_choices;
  QLabel* m_透明标签1;
  QLabel* m_链接;
  QPushButton* m_播放1;
  QPushButton* m_彩虹模式;
  QPushButton* m_音符云播;
  QPushButton* m_按钮2;
};

}  // namespace lz
