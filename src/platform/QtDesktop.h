#pragma once
// Desktop services over Qt: QMessageBox, QFileDialog, QProcess and an XDG
// desktop entry in the user's desktop folder.
#include "ui/Desktop.h"

class QFileDialog;

namespace lz {

class QtDesktop : public Desktop {
 public:
  Answer MessageBox(QWidget* owner, const QString& text, const QString& title, Icon icon, Buttons buttons) override;
  QString OpenFileDialog(QWidget* owner, const QString& title, const QString& filter) override;
  bool StartProgram(const QString& path) override;
  bool CreateDesktopShortcut(const QString& name, const QString& target, const QString& iconPath) override;
  QString ProgramDirectory() const override;
  QString ProgramFile() const override;
  bool OpenInDefaultBrowser(const Text& address) override;

  // "描述|*.ext|描述2|*.a;*.b" -> "描述 (*.ext);;描述2 (*.a *.b)".
  static QString QtFilter(const QString& filter);
  // The toolkit's own file dialog writes its date column in the system's
  // date format, read from the environment (English unless the user's
  // locale is Chinese): this makes the dialog write the dates in Chinese.
  static void ShowDatesInChinese(QFileDialog& dialog);
  // The text of a desktop entry that starts `target` (quoted for Exec).
  static QByteArray DesktopEntryText(const QString& name, const QString& target, const QString& iconPath);
};

}  // namespace lz
