#pragma once
// The program's command line: lanzhoubox [--help] [--version] [link|file.torrent]
//
// Read before any GUI exists, so that --help and --version print and end
// without a display, and a second start can hand its argument on without
// bringing up a window. Options of the toolkit (-platform NAME, -style NAME,
// ...) and of the browser engine (--disable-gpu ...) are left to them.
#include <QString>
#include <QStringList>

namespace lz {

struct CommandLine {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  // The link or file to open; empty when none was given.
  QString argument;
  // What --help or --version prints.
  QString output;
};

CommandLine ParseCommandLine(const QStringList& arguments);

// The argument as the running box needs it, whatever folder the start came
// from: a file:// address becomes its local path, an existing file its
// absolute path; links stay as they are.
QString NormaliseArgument(const QString& argument);

}  // namespace lz
