#include "platform/DefaultBrowser.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include "web/LinkCheck.h"

namespace lz {

namespace {

// Output of a short query command; empty when it is missing or fails.
QString Query(const QString& program, const QStringList& args) {
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return {};
  QProcess p;
  p.start(path, args);
  if (!p.waitForFinished(3000)) {
    p.kill();
    p.waitForFinished(1000);
    return {};
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The unlocalised Exec value of the [Desktop Entry] group.
QString ReadExec(const QString& desktopFile) {
  QFile f(desktopFile);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QTextStream in(&f);
  bool inEntry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inEntry = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inEntry) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0 && line.left(eq).trimmed() == QStringLiteral("Exec")) return line.mid(eq + 1).trimmed();
  }
  return {};
}

// The general escapes of desktop-entry string values.
QString Unescape(const QString& v) {
  QString out;
  for (qsizetype i = 0; i < v.size(); ++i) {
    if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
      const QChar c = v[++i];
      if (c == QLatin1Char('s'))
        out += QLatin1Char(' ');
      else if (c == QLatin1Char('n'))
        out += QLatin1Char('\n');
      else if (c == QLatin1Char('t'))
        out += QLatin1Char('\t');
      else if (c == QLatin1Char('r'))
        out += QLatin1Char('\r');
      else if (c == QLatin1Char('\\'))
        out += QLatin1Char('\\');
      else
        out += QLatin1Char('\\') + QString(c);
    } else {
      out += v[i];
    }
  }
  return out;
}

struct Token {
  QString text;
  bool quoted;
};

// Splits an Exec value into arguments: blanks separate, double quotes
// group, and inside quotes a backslash escapes " ` $ and \.
bool Tokenise(const QString& exec, std::vector<Token>* out) {
  QString cur;
  bool inArg = false, inQuotes = false, quoted = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (inQuotes) {
      if (c == QLatin1Char('\\') && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1])) {
        cur += exec[++i];
      } else if (c == QLatin1Char('"')) {
        inQuotes = false;
      } else {
        cur += c;
      }
    } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      if (inArg) out->push_back({cur, quoted});
      cur.clear();
      inArg = quoted = false;
    } else if (c == QLatin1Char('"')) {
      inQuotes = inArg = quoted = true;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (inQuotes) return false;
  if (inArg) out->push_back({cur, quoted});
  return true;
}

}  // namespace

QStringList DesktopExecCommand(const QString& exec, const QString& address) {
  std::vector<Token> tokens;
  if (!Tokenise(Unescape(exec), &tokens) || tokens.empty()) return {};
  QStringList command;
  bool placed = false;
  for (const Token& t : tokens) {
    // A lone file or URL code becomes exactly one argument: the address.
    if (!t.quoted && (t.text == QStringLiteral("%u") || t.text == QStringLiteral("%U") ||
                      t.text == QStringLiteral("%f") || t.text == QStringLiteral("%F"))) {
      if (!placed) command << address;
      placed = true;
      continue;
    }
    // Icon, name and location codes, and the deprecated ones, expand to
    // nothing here.
    if (!t.quoted &&
        (t.text == QStringLiteral("%i") || t.text == QStringLiteral("%c") || t.text == QStringLiteral("%k"))) {
      continue;
    }
    QString arg;
    for (qsizetype i = 0; i < t.text.size(); ++i) {
      if (t.text[i] != QLatin1Char('%') || i + 1 >= t.text.size()) {
        arg += t.text[i];
        continue;
      }
      const QChar code = t.text[++i];
      if (code == QLatin1Char('%')) {
        arg += QLatin1Char('%');
      } else if (QStringLiteral("uUfF").contains(code) && !placed) {
        arg += address;
        placed = true;
      }
    }
    command << arg;
  }
  if (command.isEmpty() || command.first().isEmpty()) return {};
  if (!placed) command << address;
  return command;
}

bool OpenInDefaultBrowser(const Text& address) {
  const QString url = ToQString(address);
  // An address that begins like an option would be read as one by the
  // browser; it is not an address anyway.
  if (url.isEmpty() || url.startsWith(QLatin1Char('-'))) return false;
  // Only web addresses go to the browser: xdg-open would open a file: or
  // any other address with whatever program is registered for it.
  if (!IsOpenableWebAddress(url)) return false;

  QString id = Query(QStringLiteral("xdg-settings"), {QStringLiteral("get"), QStringLiteral("default-web-browser")});
  if (id.isEmpty()) {
    id = Query(QStringLiteral("xdg-mime"),
               {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/http")});
  }
  id = id.section(QLatin1Char('\n'), 0, 0).trimmed();
  if (!id.isEmpty() && !id.contains(QLatin1Char('/'))) {
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    QStringList command = entry.isEmpty() ? QStringList() : DesktopExecCommand(ReadExec(entry), url);
    if (!command.isEmpty()) {
      QString program = command.takeFirst();
      if (!program.contains(QLatin1Char('/'))) program = QStandardPaths::findExecutable(program);
      const QFileInfo info(program);
      if (!program.isEmpty() && info.isFile() && info.isExecutable() && QProcess::startDetached(program, command)) {
        return true;
      }
    }
  }
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  return !xdgOpen.isEmpty() && QProcess::startDetached(xdgOpen, {url});
}

}  // namespace lz
