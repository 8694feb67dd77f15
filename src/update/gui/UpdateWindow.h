#pragma once
// The update window: running and newest build, release notes and download
// progress while the update worker installs the new program.
#include <QString>
#include <memory>

#include "update/UpdateModuleState.h"
#include "update/UpdateWorker.h"
#include "update/gui/PaintedWindow.h"

class QLabel;
class QProgressBar;
class QPlainTextEdit;

namespace lz {

class PaintedButton;
class PaintedProgressBar;
class PaintedText;

class UpdateWindow : public PaintedWindow {
  Q_OBJECT
 public:
  static constexpr int kMinimiseButtonId = 1;

  UpdateWindow(UpdateModuleState state, UpdateWorker::Hooks hooks, QWidget* parent = nullptr);
  ~UpdateWindow() override;

  // Shows the window modally. With no update available the window closes
  // as soon as it is created, and nothing is started.
  void Open();
  // True when the creation handler closed the window at once.
  bool ClosedAtCreation() const { return m_closedAtCreation; }

  void StartUpdateThread();
  void ShowDownloadProgress(qint64 total, qint64 received, qint64 elapsed, qint64 reserved);
  void RefreshStatusTexts();
  void ShowVersionLine();

  // Painted elements, for inspection.
  PaintedText* VersionLine() const { return m_versionLine; }
  PaintedText* StatusLine(int i) const { return m_statusLines[i]; }
  PaintedProgressBar* PaintedBar() const { return m_paintedBar; }
  UpdateWorker* Worker() const { return m_worker.get(); }
  QString VersionLineText() const { return m_versionLineText; }

 private:
  void OnFrameEvent(int elementId, int event);
  void OnNotesEdited();
  void OnVersionLine(const QString& line);
  void OnNotes(const QString& notes);
  void OnRefused(const QString& message);

  UpdateModuleState m_state;
  UpdateWorker::Hooks m_hooks;
  std::unique_ptr<UpdateWorker> m_worker;
  bool m_closedAtCreation = false;

  QString m_versionLineText;  // UpdateVersionLine
  QString m_notesShown;       // UpdateNotesShown

  QLabel* m_sizeLabel = nullptr;
  QLabel* m_elapsedLabel = nullptr;
  QLabel* m_speedLabel = nullptr;
  QLabel* m_remainingLabel = nullptr;
  QProgressBar* m_progress = nullptr;
  QPlainTextEdit* m_notes = nullptr;
  PaintedButton* m_minimise = nullptr;
  PaintedProgressBar* m_paintedBar = nullptr;
  PaintedText* m_versionLine = nullptr;
  PaintedText* m_statusLines[4] = {};
};

}  // namespace lz
