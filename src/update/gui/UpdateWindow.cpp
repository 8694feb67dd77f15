/*
 * The update window: a fixed-size painted dialog showing the version line, four download status
 * lines, a painted progress bar and read-only notes. Hidden labels and a hidden QProgressBar hold
 * the latest values, and RefreshStatusTexts and ShowVersionLine copy them into the painted
 * widgets. When the state says an update is available, the constructor starts an UpdateWorker
 * whose signals arrive queued on the window's thread; otherwise the window is marked closed at
 * creation and Open never shows it.
 */
#include "update/gui/UpdateWindow.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "update/DownloadProgressText.h"
#include "update/gui/PaintedButton.h"
#include "update/gui/PaintedProgressBar.h"
#include "update/gui/PaintedText.h"
#include "update/gui/SkinMessageBox.h"

namespace lz {
namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromUtf8(name));
  l->setGeometry(geometry);
  l->setAttribute(Qt::WA_TranslucentBackground);
  // The painted status lines show these texts; the labels hold them.
  l->hide();
  return l;
}

// Colours are AARRGGBB, so 0xDE000000 is black at alpha 222.
QColor Argb(unsigned v) { return QColor::fromRgba(v); }

// The order matches the values array in RefreshStatusTexts: size, speed, elapsed, remaining.
const char* const kStatusPrefixes[4] = {"文件大小：", "下载速度：", "下载用时：", "剩余时间："};

// The toolkit's promotional block in the 系统设置 box.
const char* const kPromotion =
    "澜舟影视盒 —— 复制链接，即点即播。\n\n"
    "支持 http、ftp、迅雷、电驴、磁力、BT 种子等多种链接，"
    "无需等待下载，云端秒播。\n\n"
    "更多频道与更新说明，请访问澜舟官方网站。";

}  // namespace

UpdateWindow::UpdateWindow(UpdateModuleState state, UpdateWorker::Hooks hooks, QWidget* parent)
    : PaintedWindow(parent), m_state(std::move(state)), m_hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("UpdateWindow"));
  setModal(true);
  // Shown until the worker's NotesChanged arrives.
  m_notesShown = QStringLiteral("读取更新说明失败....");
  setGeometry(50, 50, 430, 372);
  setFixedSize(430, 372);

  MakeLabel(this, "透明标签1", QStringLiteral("文件大小："), {32, 78, 64, 16});
  m_sizeLabel = MakeLabel(this, "透明标签_大小进度", {}, {88, 78, 112, 16});
  MakeLabel(this, "透明标签3", QStringLiteral("下载用时："), {32, 102, 64, 16});
  m_elapsedLabel = MakeLabel(this, "透明标签_下载用时", {}, {88, 102, 112, 16});
  MakeLabel(this, "透明标签4", QStringLiteral("下载速度："), {218, 75, 64, 16});
  m_speedLabel = MakeLabel(this, "透明标签_下载速度", {}, {274, 75, 112, 16});
  MakeLabel(this, "透明标签2", QStringLiteral("剩余时间："), {218, 99, 64, 16});
  m_remainingLabel = MakeLabel(this, "透明标签_剩余时间", {}, {274, 99, 112, 16});

  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("进度条1"));
  m_progress->setGeometry(8, 56, 369, 13);
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->hide();  // mirrored by the painted bar

  m_notes = new QPlainTextEdit(m_notesShown, this);
  m_notes->setObjectName(QStringLiteral("编辑框1"));
  m_notes->setGeometry(10, 153, 410, 176);
  QFont notesFont(QStringLiteral("微软雅黑"));
  notesFont.setPixelSize(13);
  m_notes->setFont(notesFont);
  // The light panel carries its own dark text: a skin's text colour (light
  // in the dark skin) would be near-white on white.
  m_notes->setStyleSheet(QStringLiteral(
      "QPlainTextEdit { background: rgba(255,255,255,200); color: #1e1e1e; border: 1px solid rgba(255,255,255,220);"
      " selection-background-color: #3d7edb; selection-color: white; }"));
  // Any edit is undone in OnNotesEdited.
  connect(m_notes, &QPlainTextEdit::textChanged, this, &UpdateWindow::OnNotesEdited);

  // Creation handler: frame, button and painted bar, texts, events, title.
  AttachFrame(QPixmap(QStringLiteral(":/update/update_background.jpg")), kFrameClose | kFrameSettings);
  // Its clicks reach OnFrameEvent as kEventButtonClicked with kMinimiseButtonId.
  m_minimise = AddButton(QStringLiteral("最小化"), kMinimiseButtonId, {175, 335, 80, 24});
  m_minimise->setObjectName(QStringLiteral("最小化"));
  m_paintedBar = new PaintedProgressBar(100, this);
  m_paintedBar->setGeometry(10, 125, 410, 15);

  m_versionLine = new PaintedText(Argb(0xFE0000FF), Argb(0x78008000), Argb(0xDC008000), this);
  // Version line: blue letters with a green halo and shadow.
  m_versionLine->setGeometry(5, 36, 410, 30);
  // The left lines reach to the right ones, the right ones to the edge; a
  // text still too long is drawn smaller rather than cut.
  const QRect statusPlaces[4] = {{10, 60, 263, 30}, {10, 90, 263, 30}, {275, 60, 150, 30}, {275, 90, 150, 30}};
  for (int i = 0; i < 4; ++i) {
    m_statusLines[i] = new PaintedText(Argb(0xDE000000), Argb(0x78000080), Argb(0xDC000080), this);
    m_statusLines[i]->setGeometry(statusPlaces[i]);
  }
  // Before any progress, the four lines show their prefixes alone.
  RefreshStatusTexts();
  connect(this, &PaintedWindow::FrameEvent, this, &UpdateWindow::OnFrameEvent);
  setWindowTitle(ToQString(m_state.UpdateTitle));

  // Starting here means the download begins before Open calls exec; any other value marks the
  // window closed, so Open returns without showing it.
  if (m_state.UpdateAvailable == 1)
    StartUpdateThread();
  else
    m_closedAtCreation = true;
}

UpdateWindow::~UpdateWindow() {
  // A window closed during a download stops it: nothing is installed.
  if (m_worker) {
    m_worker->Cancel();
    m_worker->Wait();
  }
}

void UpdateWindow::Open() {
  if (m_closedAtCreation) return;
  exec();
}

void UpdateWindow::StartUpdateThread() {
  RefreshStatusTexts();
  ShowVersionLine();
  // A second call only refreshes the texts; there is at most one worker per window.
  if (m_worker) return;
  // Owned by the window and without a Qt parent; the connections below are queued because the
  // worker emits from its own thread.
  m_worker = std::make_unique<UpdateWorker>(m_state, m_hooks);
  connect(m_worker.get(), &UpdateWorker::VersionLineChanged, this, &UpdateWindow::OnVersionLine, Qt::QueuedConnection);
  connect(m_worker.get(), &UpdateWorker::NotesChanged, this, &UpdateWindow::OnNotes, Qt::QueuedConnection);
  connect(m_worker.get(), &UpdateWorker::ProgressReported, this, &UpdateWindow::ShowDownloadProgress,
          Qt::QueuedConnection);
  connect(m_worker.get(), &UpdateWorker::Refused, this, &UpdateWindow::OnRefused, Qt::QueuedConnection);
  m_worker->Start();
}

void UpdateWindow::OnVersionLine(const QString& line) {
  m_versionLineText = line;
  ShowVersionLine();
}

void UpdateWindow::OnNotes(const QString& notes) {
  m_notesShown = notes;
  m_notes->setPlainText(notes);
}

void UpdateWindow::OnRefused(const QString& message) {
  // Stored as the version line text, so later refreshes keep the refusal showing.
  m_versionLineText = message;
  m_versionLine->SetText(message);
}

// The fourth value is not used.
void UpdateWindow::ShowDownloadProgress(qint64 total, qint64 received, qint64 elapsed, qint64) {
  const DownloadProgressText t = FormatDownloadProgress(total, received, elapsed);
  m_progress->setValue(t.percent);
  // Read back through m_progress, so the painted bar gets the value after QProgressBar's own range
  // check.
  m_paintedBar->SetValue(m_progress->value());
  const QString size = ToQString(t.size);
  const QString elapsedText = ToQString(t.elapsed);
  // Set only when changed, so an unchanged report does not touch the labels.
  if (m_sizeLabel->text() != size) m_sizeLabel->setText(size);
  if (m_elapsedLabel->text() != elapsedText) m_elapsedLabel->setText(elapsedText);
  // Without a valid speed, the last shown speed stays.
  if (t.speedValid) {
    const QString speed = ToQString(t.speed);
    if (m_speedLabel->text() != speed) m_speedLabel->setText(speed);
  }
  // The remaining time is set on every report, even when it is unchanged.
  m_remainingLabel->setText(ToQString(t.remaining));
  RefreshStatusTexts();
}

void UpdateWindow::RefreshStatusTexts() {
  QLabel* const values[4] = {m_sizeLabel, m_speedLabel, m_elapsedLabel, m_remainingLabel};
  for (int i = 0; i < 4; ++i) m_statusLines[i]->SetText(QString::fromUtf8(kStatusPrefixes[i]) + values[i]->text());
  ShowVersionLine();
}

void UpdateWindow::ShowVersionLine() { m_versionLine->SetText(m_versionLineText); }

void UpdateWindow::OnNotesEdited() {
  // The notes can be read, selected and copied, never changed.
  if (m_notes->toPlainText() != m_notesShown) {
    // Blocked so that restoring the text does not call this slot again.
    const QSignalBlocker block(m_notes);
    m_notes->setPlainText(m_notesShown);
  }
}

void UpdateWindow::OnFrameEvent(int elementId, int event) {
  // The close button needs nothing here: PaintedWindow already rejects the dialog.
  if (elementId == kFrameSettings && event == kEventFrameButton)
    SkinMessageBox::ShowInformation(this, QStringLiteral("系统设置"), QString::fromUtf8(kPromotion));
  else if (elementId == kMinimiseButtonId && event == kEventButtonClicked)
    showMinimized();
}

}  // namespace lz
