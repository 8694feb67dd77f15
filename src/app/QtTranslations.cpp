#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace lz {

namespace {

// Texts of the file dialog that the toolkit asks for under names its
// installed catalogue does not have yet (the type column's "Folder" moved
// to a new context after the catalogue was made). Asked last: a catalogue
// that has them wins.
class FileDialogSupplement final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
    (void)disambiguation;
    (void)n;
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    struct Text {
      const char* source;
      const char* chinese;
    };
    static constexpr Text kTexts[] = {{"Folder", "文件夹"}, {"File", "文件"},          {"%1 File", "%1 文件"},
                                      {"Drive", "驱动器"},  {"Shortcut", "快捷方式"}, {"Alias", "替身"}};
    for (const Text& t : kTexts)
      if (qstrcmp(source, t.source) == 0) return QString::fromUtf8(t.chinese);
    return {};
  }
};

}  // namespace

bool InstallQtChineseTranslations(QCoreApplication& app) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Installed first, so asked last.
  QCoreApplication::installTranslator(new FileDialogSupplement(&app));
  bool base = false;
  for (const char* catalogue : {"qtbase", "qtwebengine"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"), folder) &&
        QCoreApplication::installTranslator(translator)) {
      if (QLatin1String(catalogue) == QLatin1String("qtbase")) base = true;
    } else {
      delete translator;
    }
  }
  return base;
}

}  // namespace lz
