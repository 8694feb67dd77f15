#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QUrl>

namespace lz {

namespace {

const char kVersion[] = "4.2";

// Options of the toolkit that take a value; without knowing them, the value
// of "-platform offscreen" would be taken for the link.
const char* const kToolkitValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "qwindowicon",  "qwindowtitle",  "style",
                                            "stylesheet",      "session",      "display",       "geometry",
                                            "title",           "name",         "qmljsdebugger", "dialogs",
                                            "fontengine"};

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  // "-platform" is one option, as the toolkit reads it, not "-p -l -a ...".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral(
      "澜舟影视盒：复制或打开下载链接（http、ftp、thunder、ed2k、magnet、bt:// 等）或 .torrent 文件，即点即播。\n"
      "已有一个澜舟影视盒在运行时，链接交给它播放，本次启动随即结束。"));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示本帮助并退出。"));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("显示版本号并退出。"));
  parser.addOption(help);
  parser.addOption(version);
  for (const char* name : kToolkitValueOptions) {
    QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(o);
  }
  parser.addPositionalArgument(QStringLiteral("链接"),
                               QStringLiteral("要播放的链接（如 magnet:?xt=urn:btih:...）或 .torrent 文件。"),
                               QStringLiteral("[链接|文件.torrent]"));

  // Unknown options belong to the toolkit or the browser engine: not an error.
  (void)parser.parse(arguments);

  CommandLine out;
  if (parser.isSet(help)) {
    out.action = CommandLine::Action::Help;
    // The usage line names the program as it was started.
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("lanzhoubox"))).fileName();
    out.output = parser.helpText().replace(QLatin1String("<executable_name>"), program);
    // The parser writes its section headers in English whatever the
    // language: the box's help is read in Chinese.
    const struct {
      const char* english;
      QString chinese;
    } headers[] = {{"Usage: ", QStringLiteral("用法：")},
                   {"[options]", QStringLiteral("[选项]")},
                   {"\nOptions:\n", QStringLiteral("\n选项：\n")},
                   {"\nArguments:\n", QStringLiteral("\n参数：\n")}};
    for (const auto& h : headers) out.output.replace(QLatin1String(h.english), h.chinese);
  } else if (parser.isSet(version)) {
    out.action = CommandLine::Action::Version;
    out.output = QStringLiteral("lanzhoubox %1\n").arg(QLatin1String(kVersion));
  }
  const QStringList positional = parser.positionalArguments();
  if (!positional.isEmpty()) out.argument = positional.front();
  return out;
}

QString NormaliseArgument(const QString& argument) {
  if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const QUrl url(argument);
    if (url.isLocalFile()) return url.toLocalFile();
  }
  const QFileInfo file(argument);
  if (!argument.isEmpty() && !argument.contains(QLatin1String("://")) && file.exists())
    return file.absoluteFilePath();
  return argument;
}

}  // namespace lz
