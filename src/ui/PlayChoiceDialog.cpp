/*
 * Builds the play-choice dialog by hand at fixed pixel positions: a notice label kept on one line,
 * four buttons in a row, and a link label under them. Each button ends exec() with its own Choice,
 * and RequestFor maps that result to a link. SetChoices alone sets which buttons are enabled, the
 * default button, the link text and the tooltips, and it may run again to replace the offer.
 */
#include "ui/PlayChoiceDialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace lz {

namespace {

// All four buttons share the row at y 48 and a 56×32 size; only x differs. With autoDefault off,
// moving focus between buttons does not change which one Enter presses.
QPushButton* MakeButton(QWidget* parent, const QString& name, int x, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setGeometry(x, 48, 56, 32);
  b->setAutoDefault(false);
  return b;
}

// Shrinks the font one pixel at a time until the text fits the label's contents width, stopping at
// 9 pixels even if it still overflows.
void FitOnOneLine(QLabel* label) {
  QFont font = label->font();
  const int available = label->contentsRect().width();
  while (QFontMetrics(font).horizontalAdvance(label->text()) > available && font.pixelSize() != 9) {
    // A font set in points reports pixelSize() as -1, so the first step starts from the pixel size
    // the font actually renders at.
    const int size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    font.setPixelSize(size - 1);
  }
  label->setFont(font);
}

}  // namespace

PlayChoiceDialog::PlayChoiceDialog(PlayChoices choices, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PlayChoiceDialog"));
  setWindowTitle(QStringLiteral("澜舟影视盒-v4.2增强版"));
  setFixedSize(350, 127);
  setModal(true);

  m_透明标签1 = new QLabel(QStringLiteral("您已经复制看可以播放的地址，请确定是否播放！！"), this);
  m_透明标签1->setObjectName(QStringLiteral("透明标签1"));
  // One line across the dialog: wrapping would break the sentence inside a
  // word ("是否播" / "放！！"). A font too large for the line is made smaller.
  m_透明标签1->setGeometry(8, -8, 334, 56);
  m_透明标签1->setAttribute(Qt::WA_TranslucentBackground);
  m_透明标签1->setAutoFillBackground(false);
  m_透明标签1->setWordWrap(false);
  m_透明标签1->setAlignment(Qt::AlignCenter);
  FitOnOneLine(m_透明标签1);

  m_播放1 = MakeButton(this, QStringLiteral("播放1"), 48, QStringLiteral("播 放"));
  m_彩虹模式 = MakeButton(this, QStringLiteral("彩虹模式"), 120, QStringLiteral("彩虹模式"));
  m_音符云播 = MakeButton(this, QStringLiteral("音符云播"), 200, QStringLiteral("音符云播"));
  m_按钮2 = MakeButton(this, QStringLiteral("按钮2"), 272, QStringLiteral("取 消"));
  // Enter plays: the usual first choice (cancels when there is nothing to play).

  m_链接 = new QLabel(this);
  m_链接->setObjectName(QStringLiteral("链接"));
  m_链接->setGeometry(8, 86, 334, 34);
  m_链接->setAlignment(Qt::AlignCenter);
  m_链接->setWordWrap(false);
  m_链接->setTextFormat(Qt::PlainText);

  connect(m_播放1, &QPushButton::clicked, this, [this] { done(Play); });
  connect(m_彩虹模式, &QPushButton::clicked, this, [this] { done(Rainbow); });
  connect(m_音符云播, &QPushButton::clicked, this, [this] { done(PortalPlay); });
  connect(m_按钮2, &QPushButton::clicked, this, [this] { done(Cancel); });
  // Runs last because it touches every button and both labels.
  SetChoices(std::move(choices));
}

// Play and Cancel both give the play request; only the two mode buttons use the modes link.
const PlayRequest& PlayChoiceDialog::RequestFor(Choice choice) const {
  return choice == Rainbow || choice == PortalPlay ? m_choices.modes : m_choices.play;
}

void PlayChoiceDialog::SetChoices(PlayChoices choices) {
  m_choices = std::move(choices);
  const bool playable = m_choices.IsLink();
  for (QPushButton* b : {m_播放1, m_彩虹模式, m_音符云播}) b->setEnabled(playable);
  // Enter lands on 取 消 without a link and on 播 放 with one; setting both buttons keeps a single
  // default.
  m_按钮2->setDefault(!playable);
  m_播放1->setDefault(playable);
  // Cleared first, so tooltips from an earlier call with two different links do not remain.
  m_彩虹模式->setToolTip(QString());
  m_音符云播->setToolTip(QString());
  if (!playable) {
    m_链接->setText(QStringLiteral("剪贴板和地址栏里都没有可以播放的链接"));
    m_链接->setToolTip(QString());
    return;
  }
  const QString play = ToQString(m_choices.play.link);
  const QString modes = ToQString(m_choices.modes.link);
  const int width = m_链接->width();
  if (play == modes) {
    m_链接->setText(m_链接->fontMetrics().elidedText(play, Qt::ElideMiddle, width));
    m_链接->setToolTip(play.left(2000));
    return;
  }
  // The clipboard and the address box hold different links: say which
  // button plays which.
  const QString playLine = QStringLiteral("播 放：");
  const QString modesLine = QStringLiteral("彩虹模式/音符云播：");
  const QFontMetrics fm = m_链接->fontMetrics();
  // Each line is elided to the width left after its prefix, so the prefixes stay whole however
  // long the links are.
  m_链接->setText(playLine + fm.elidedText(play, Qt::ElideMiddle, width - fm.horizontalAdvance(playLine)) +
                  QLatin1Char('\n') + modesLine +
                  fm.elidedText(modes, Qt::ElideMiddle, width - fm.horizontalAdvance(modesLine)));
  m_链接->setToolTip(playLine + play.left(2000) + QLatin1Char('\n') + modesLine + modes.left(2000));
  m_彩虹模式->setToolTip(modes.left(2000));
  m_音符云播->setToolTip(modes.left(2000));
}

// The skin callback may be empty. The stay-on-top flag is set after skinning.
void PlayChoiceDialog::OnCreated(const std::function<void(QWidget&)>& attachSkin) {
  if (attachSkin) attachSkin(*this);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

}  // namespace lz
