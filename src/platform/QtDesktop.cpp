#include "platform/QtDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeView>
#include <algorithm>

#include "platform/DefaultBrowser.h"

namespace lz {

Desktop::Answer QtDesktop::MessageBox(QWidget* owner, const QString& text, const QString& title, Icon icon,
                                      Buttons buttons) {
  QMessageBox box(owner);
  box.setText(text);
  // Without a title of its own a box carries the program's name.
  box.setWindowTitle(title.isEmpty() ? QStringLiteral("澜舟影视盒") : title);
  switch (icon) {
    case Icon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case Icon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case Icon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case Icon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case Icon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  box.setStandardButtons(buttons == Buttons::Ok ? QMessageBox::Ok : (QMessageBox::Ok | QMessageBox::Cancel));
  return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

QString QtDesktop::QtFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // "种子文件(*.torrent)" already names its patterns: the dialog shows it
    // as it is rather than "种子文件(*.torrent) (*.torrent)".
    const QString& text = parts[i];
    if (text.simplified().endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
      out << text;
    else
      out << QStringLiteral("%1 (%2)").arg(text, patterns);
  }
  return out.join(QStringLiteral(";;"));
}

namespace {

// The file system model as it is, but for the date column.
class ChineseDatesModel final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    constexpr int kDateColumn = 3;
    if (role == Qt::DisplayRole && index.column() == kDateColumn) {
      if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
        return QLocale(QLocale::Chinese, QLocale::China)
            .toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

void QtDesktop::ShowDatesInChinese(QFileDialog& dialog) { dialog.setProxyModel(new ChineseDatesModel(&dialog)); }

namespace {

// The toolkit's own dialog opens small: its date column and the places on
// its left are cut off. Larger, with every column but the name as wide as
// its contents and the name taking the rest.
void FitFileDialog(QFileDialog& dialog) {
  QSize size(860, 520);
  if (const QScreen* screen = dialog.screen()) size = size.boundedTo(screen->availableGeometry().size() * 0.9);
  dialog.resize(size);
  if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter")))
    splitter->setSizes({170, std::max(200, size.width() - 190)});
}

}  // namespace

QString QtDesktop::OpenFileDialog(QWidget* owner, const QString& title, const QString& filter) {
  QFileDialog dialog(owner, title, QString(), QtFilter(filter));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  ShowDatesInChinese(dialog);
  FitFileDialog(dialog);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles().value(0);
}

bool QtDesktop::StartProgram(const QString& path) {
  // The path alone: no shell, no arguments.
  return QProcess::startDetached(path, {});
}

namespace {

// A value of a desktop entry key: backslash, newline and tab escaped.
QString EntryValue(const QString& s) {
  QString out;
  for (QChar c : s) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else
      out += c;
  }
  return out;
}

// One Exec argument: double-quoted with ", `, $ and \ escaped, % doubled,
// so that no path can add arguments or field codes.
QString ExecArgument(const QString& s) {
  QString q = QStringLiteral("\"");
  for (QChar c : s) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      q += QLatin1Char('\\');
    if (c == QLatin1Char('%')) q += QLatin1Char('%');
    q += c;
  }
  q += QLatin1Char('"');
  return q;
}

}  // namespace

QByteArray QtDesktop::DesktopEntryText(const QString& name, const QString& target, const QString& iconPath) {
  QString t;
  t += QStringLiteral("[Desktop Entry]\n");
  t += QStringLiteral("Type=Application\n");
  t += QStringLiteral("Version=1.0\n");
  t += QStringLiteral("Name=") + EntryValue(name) + QLatin1Char('\n');
  t += QStringLiteral("Exec=") + EntryValue(ExecArgument(target)) + QLatin1Char('\n');
  t += QStringLiteral("Path=") + EntryValue(QFileInfo(target).absolutePath()) + QLatin1Char('\n');
  if (!iconPath.isEmpty()) t += QStringLiteral("Icon=") + EntryValue(iconPath) + QLatin1Char('\n');
  t += QStringLiteral("Terminal=false\n");
  t += QStringLiteral("Categories=AudioVideo;Video;Player;\n");
  return t.toUtf8();
}

namespace {

// Puts `bytes` in the file at `path` through a save file, unless the file
// already holds exactly them: a start that finds its files in place writes
// nothing and waits on no disk sync.
bool WriteUnlessSame(const QString& path, const QByteArray& bytes) {
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() && existing.readAll() == bytes)
    return true;
  existing.close();
  QSaveFile out(path);
  return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

}  // namespace

bool QtDesktop::CreateDesktopShortcut(const QString& name, const QString& target, const QString& iconPath) {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (desktop.isEmpty() || !QDir().mkpath(desktop)) return false;

  // The icon travels as a resource; the entry needs a file it can name.
  QString icon = iconPath;
  if (icon.startsWith(QLatin1Char(':'))) {
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString file = dataDir + QStringLiteral("/lanzhoubox.") + QFileInfo(iconPath).suffix();
    QFile source(iconPath);
    if (QDir().mkpath(dataDir) && source.open(QIODevice::ReadOnly) && WriteUnlessSame(file, source.readAll()))
      icon = file;
    else
      icon.clear();
  }

  const QString entry = desktop + QLatin1Char('/') + name + QStringLiteral(".desktop");
  if (!WriteUnlessSame(entry, DesktopEntryText(name, target, icon))) return false;
  // Desktops start only entries that are executable.
  const QFileDevice::Permissions mode = QFile::permissions(entry);
  const QFileDevice::Permissions exec = QFileDevice::ExeOwner | QFileDevice::ExeUser;
  if ((mode & exec) != exec) QFile::setPermissions(entry, mode | exec);
  return true;
}

QString QtDesktop::ProgramDirectory() const { return QCoreApplication::applicationDirPath(); }

QString QtDesktop::ProgramFile() const { return QCoreApplication::applicationFilePath(); }

bool QtDesktop::OpenInDefaultBrowser(const Text& address) { return lz::OpenInDefaultBrowser(address); }

}  // namespace lz
