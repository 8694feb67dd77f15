#pragma once
// Desktop services that answer from a script and record what was asked.
#include <QStringList>
#include <deque>
#include <vector>

#include "ui/Desktop.h"

namespace lz {

class ScriptedDesktop : public Desktop {
 public:
  struct Message {
    QString text, title;
    Icon icon;
    Buttons buttons;
  };
  struct Shortcut {
    QString name, target, iconPath;
  };

  Answer MessageBox(QWidget*, const QString& text, const QString& title, Icon icon, Buttons buttons) override {
    messages.push_back({text, title, icon, buttons});
    if (nextAnswers.empty()) return Answer::Ok;
    Answer a = nextAnswers.front();
    nextAnswers.pop_front();
    return a;
  }
  QString OpenFileDialog(QWidget*, const QString& title, const QString& filter) override {
    fileDialogs << title + QStringLiteral(" | ") + filter;
    if (nextFileNames.empty()) return {};
    QString f = nextFileNames.front();
    nextFileNames.pop_front();
    return f;
  }
  bool StartProgram(const QString& path) override {
    started << path;
    return startSucceeds;
  }
  bool CreateDesktopShortcut(const QString& name, const QString& target, const QString& iconPath) override {
    shortcuts.push_back({name, target, iconPath});
    return true;
  }
  QString ProgramDirectory() const override { return programDirectory; }
  QString ProgramFile() const override { return programDirectory + QStringLiteral("/lanzhoubox"); }

  std::deque<Answer> nextAnswers;
  std::deque<QString> nextFileNames;
  bool startSucceeds = true;
  QString programDirectory = QStringLiteral("/opt/lanzhoubox");

  std::vector<Message> messages;
  QStringList fileDialogs;
  QStringList started;
  std::vector<Shortcut> shortcuts;
};

}  // namespace lz
