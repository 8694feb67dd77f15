#pragma once
// Desktop services the handlers use: message boxes, the open-file dialog,
// starting programs, the desktop shortcut, the program directory and the
// default web browser. Real: src/platform/QtDesktop; tests: scripted doubles
// that return the "next answer" and record what was asked.
#include <QString>

#include "web/GbkText.h"

class QWidget;

namespace lz {

class Desktop {
 public:
  enum class Icon { None, Information, Warning, Error, Question };
  enum class Buttons { Ok, OkCancel };
  enum class Answer { Ok, Cancel };

  virtual ~Desktop() = default;

  // Modal message box; returns the button pressed. An empty title shows
  // the default title (the program's name).
  virtual Answer MessageBox(QWidget* owner, const QString& text, const QString& title, Icon icon, Buttons buttons) = 0;
  // Open-file dialog; returns the chosen path, empty when cancelled.
  // `filter` is in the "描述|*.ext" form of the design.
  virtual QString OpenFileDialog(QWidget* owner, const QString& title, const QString& filter) = 0;
  // Starts a program without a shell and without arguments, not waiting
  // for it. True when it started.
  virtual bool StartProgram(const QString& path) = 0;
  // Creates (or replaces) the desktop entry named `name` that starts `target`.
  virtual bool CreateDesktopShortcut(const QString& name, const QString& target, const QString& iconPath) = 0;
  // The directory and full path of the running program.
  virtual QString ProgramDirectory() const = 0;
  virtual QString ProgramFile() const = 0;
  // Opens the address in the user's default web browser; true when a
  // browser was started. Doubles that do not need it keep this default.
  virtual bool OpenInDefaultBrowser(const Text& address) {
    (void)address;
    return false;
  }
};

}  // namespace lz
