// Which link plays: a link typed into 地址, a link copied while the monitor
// is on. Plus the look of the address box,
// the play dialog's prompt and the toolkit's own texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QLocale>
#include <QTemporaryDir>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "app/QtTranslations.h"
#include "platform/QtDesktop.h"
#include "torrent/gui/TorrentHandlers.h"
#include "playback/gui/ClipboardMonitor.h"
#include "support/MainWindowFixture.h"
#include "ui/PlayChoiceDialog.h"
#include "ui/ViewId.h"

namespace lz {
namespace {

QString Play(const QString& link) { return QStringLiteral("http://play.test/index.php?u=") + link; }

// Runs `action` once the play-choice dialog is up (also from inside another
// modal window).
void WhenPlayDialogOpen(MainWindow& w, std::function<void(PlayChoiceDialog&)> action) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, &w, action] {
    PlayChoiceDialog* d = w.ActivePlayChoiceDialog();
    if (!d || !d->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    action(*d);
  });
  timer->start();
}

TEST(TypedLink, AnEditedAddressIsWhatPlaysByButtonOrEnter) {
  const QString copied = QStringLiteral("http://v.test/copied.mp4");
  const QString typed = QStringLiteral("http://v.test/typed.mp4");
  for (bool byEnter : {false, true}) {
    MainWindowFixture f;
    MainWindow& w = *f.window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    f.clipboard.text = FromQString(copied);
    w.地址()->setFocus();  // takes the clipboard
    QApplication::processEvents();
    ASSERT_EQ(w.地址()->text(), copied);
    // Edit the end of the link.
    QTest::keyClick(w.地址(), Qt::Key_End);
    for (int i = 0; i < int(QStringLiteral("copied.mp4").size()); ++i) QTest::keyClick(w.地址(), Qt::Key_Backspace);
    QTest::keyClicks(w.地址(), "typed.mp4");
    ASSERT_EQ(w.地址()->text(), typed);

    QString onClipboardInDialog;
    WhenPlayDialogOpen(w, [&](PlayChoiceDialog& d) {
      onClipboardInDialog = ToQString(f.clipboard.text);
      QTest::mouseClick(d.播放1(), Qt::LeftButton);
    });
    if (byEnter)
      QTest::keyClick(w.地址(), Qt::Key_Return);
    else
      QTest::mouseClick(w.播放(), Qt::LeftButton);
    EXPECT_EQ(onClipboardInDialog, typed) << (byEnter ? "Enter" : "播放");
    EXPECT_EQ(ToQString(f.view(ViewId::互联网浏览器A).Address()), Play(typed)) << (byEnter ? "Enter" : "播放");
  }
}

TEST(TypedLink, AnUneditedAddressLeavesTheClipboardAlone) {
  MainWindowFixture f;
  f.clipboard.text = "http://v.test/a.mp4";
  f.window->SetAddressText("http://v.test/shown-but-not-typed.mp4");
  f.ClearRecords();
  MainWindowFixture::WhenDialogOpen(
      [&] { QTest::mouseClick(f.window->ActivePlayChoiceDialog()->按钮2(), Qt::LeftButton); });
  QTest::mouseClick(f.window->播放(), Qt::LeftButton);
  EXPECT_TRUE(f.clipboard.writes.empty());
  EXPECT_EQ(f.clipboard.text, "http://v.test/a.mp4");
}

TEST(ClipboardMonitor, TheCopiedLinkIsInTheAddressBeforeTheDialogOpens) {
  MainWindowFixture f;
  MainWindow& w = *f.window;
  w.SetAddressText("http://old.test/previous.mp4");
  const Text link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  f.clipboard.text = link;
  Text inDialog;
  MainWindowFixture::WhenDialogOpen([&] {
    inDialog = w.AddressText();
    w.ClosePlayChoiceDialog();
  });
  On时钟2Tick(w);
  // 彩虹模式 and 音符云播 read 地址: it must hold the copied link.
  EXPECT_EQ(inDialog, link);
}

TEST(Look, AddressBoxUsesTheWindowsFamilyAndThePromptStaysOnOneLine) {
  MainWindowFixture f;
  EXPECT_EQ(QFontInfo(f.window->地址()->font()).family(), QFontInfo(f.window->播放()->font()).family());
  EXPECT_EQ(f.window->地址()->font().pixelSize(), 12);

  PlayChoiceDialog d(ChoosePlayChoices("http://v.test/a.mp4", ""), f.window.get());
  QLabel* prompt = d.透明标签1();
  EXPECT_EQ(prompt->text(), QStringLiteral("您已经复制看可以播放的地址，请确定是否播放！！"));
  EXPECT_FALSE(prompt->wordWrap());
  EXPECT_LE(prompt->fontMetrics().horizontalAdvance(prompt->text()), prompt->contentsRect().width());
  EXPECT_LE(prompt->geometry().right(), d.width());
}

TEST(Look, TheToolkitsOwnButtonsSpeakChinese) {
  ASSERT_TRUE(InstallQtChineseTranslations(*qApp)) << "Qt's Chinese translations (qt6-translations-l10n) missing";
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
  EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

// The torrent chooser is the toolkit's own dialog: its columns, the type of
// a folder and the dates are Chinese, and the filter is given once.
TEST(Look, TheFileDialogSpeaksChinese) {
  ASSERT_TRUE(InstallQtChineseTranslations(*qApp));
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("子目录")));
  QFileDialog dialog(nullptr, QString(), dir.path(), QtDesktop::QtFilter(TorrentFileFilter()));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QtDesktop::ShowDatesInChinese(dialog);
  EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("种子文件(*.torrent)")});
  QAbstractProxyModel* shown = dialog.proxyModel();
  ASSERT_NE(shown, nullptr);
  auto* files = qobject_cast<QFileSystemModel*>(shown->sourceModel());
  ASSERT_NE(files, nullptr);
  const QString sub = QDir(dir.path()).filePath(QStringLiteral("子目录"));
  QModelIndex folder;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        folder = shown->mapFromSource(files->index(sub));
        return folder.isValid() && !shown->data(folder.siblingAtColumn(3)).toString().isEmpty();
      },
      10000));
  dialog.show();
  dialog.grab().save(QStringLiteral(LZ_BINARY_DIR "/screenshot-file-dialog.png"));
  EXPECT_EQ(shown->headerData(2, Qt::Horizontal).toString(), QStringLiteral("类型"));
  EXPECT_EQ(shown->data(folder.siblingAtColumn(2)).toString(), QStringLiteral("文件夹"));
  const QString date = shown->data(folder.siblingAtColumn(3)).toString();
  EXPECT_EQ(date, QLocale(QLocale::Chinese, QLocale::China).toString(QFileInfo(sub).lastModified(), QLocale::ShortFormat));
  // No English month name or AM/PM.
  EXPECT_FALSE(date.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << date.toStdString();
}

}  // namespace
}  // namespace lz
