// The real clipboard and desktop adapters: GBK round trip, the desktop
// entry, starting a program without a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "playback/LinkLimits.h"
#include "platform/QtClipboard.h"
#include "platform/QtDesktop.h"
#include "support/QtPrinters.h"
#include "ui/ProgramIcon.h"

namespace lz {
namespace {

TEST(QtClipboardTest, TextRoundTripsAsGbk) {
  QtClipboard c;
  const Text link = FromQString(QStringLiteral("magnet:?xt=urn:btih:abc&dn=电影 1080p"));
  c.WriteText(link);
  EXPECT_EQ(c.ReadText(), link);
  c.WriteText("");
  EXPECT_EQ(c.ReadText(), "");
}

TEST(QtClipboardTest, SeesChangesMadeByOthersAtOnce) {
  QtClipboard c;
  c.WriteText("first");
  EXPECT_EQ(c.ReadText(), "first");
  // Another writer (here the toolkit directly): the change signal drops the
  // kept text, so the very next read sees the new one.
  QGuiApplication::clipboard()->setText(QStringLiteral("http://v.test/新.mp4"));
  EXPECT_EQ(c.ReadText(), FromQString(QStringLiteral("http://v.test/新.mp4")));
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(c.ReadText(), "");
}

TEST(QtClipboardTest, TextsLongerThanAnyLinkReadAsNoTextUntilTheClipboardChanges) {
  QtClipboard c;
  QClipboard* board = QGuiApplication::clipboard();
  const QString link = QStringLiteral("http://v.test/") + QString(kMaxLinkLength - 14, QLatin1Char('a'));
  board->setText(link);
  EXPECT_EQ(c.ReadText().size(), size_t(kMaxLinkLength));
  board->setText(link + QLatin1Char('a'));
  EXPECT_EQ(c.ReadText(), "");
  // Short enough in characters, too long once outside-GBK characters are escaped.
  board->setText(QStringLiteral("http://v.test/") + QStringLiteral("\U0001F3AC").repeated(kMaxLinkLength / 4));
  EXPECT_EQ(c.ReadText(), "");
  board->setText(QStringLiteral("http://v.test/\U0001F3AC.mp4"));
  EXPECT_EQ(c.ReadText(), "http://v.test/%F0%9F%8E%AC.mp4");
}

class HomeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + "/.local/share").toUtf8());
  }
  void TearDown() override { qputenv("HOME", m_oldHome); }
  QTemporaryDir m_home;
  QByteArray m_oldHome;
};

TEST_F(HomeDir, DesktopEntryStartsTheProgramWhateverItsPath) {
  QtDesktop d;
  const QString target = m_home.path() + QStringLiteral("/我的 程序/$HOME \"x\" 100%/lanzhoubox");
  ASSERT_TRUE(d.CreateDesktopShortcut(QStringLiteral("澜舟影视盒"), target, ProgramIconResource()));
  QFile entry(m_home.path() + QStringLiteral("/Desktop/澜舟影视盒.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nName=澜舟影视盒\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
  // One quoted argument: $, " and \ escaped (then \ doubled by the string
  // rules of the file), % doubled.
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + m_home.path() +
                            QStringLiteral("/我的 程序/\\\\$HOME \\\\\"x\\\\\" 100%%/lanzhoubox\"\n")))
      << text.toStdString();
  EXPECT_TRUE(QFileInfo(entry.fileName()).isExecutable());

  // The icon is copied out of the resources to a file the entry names.
  const int at = text.indexOf(QStringLiteral("\nIcon="));
  ASSERT_GE(at, 0);
  const QString icon = text.mid(at + 6, text.indexOf('\n', at + 1) - at - 6);
  EXPECT_TRUE(QFileInfo::exists(icon)) << icon.toStdString();
  EXPECT_TRUE(icon.startsWith(m_home.path()));

  // An entry already in place is not written again (no new file, no disk
  // sync at every start), but one that lost its run bit gets it back.
  struct stat before {}, after {};
  ASSERT_EQ(::stat(QFile::encodeName(entry.fileName()).constData(), &before), 0);
  ASSERT_TRUE(d.CreateDesktopShortcut(QStringLiteral("澜舟影视盒"), target, ProgramIconResource()));
  ASSERT_EQ(::stat(QFile::encodeName(entry.fileName()).constData(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  QFile::setPermissions(entry.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  ASSERT_TRUE(d.CreateDesktopShortcut(QStringLiteral("澜舟影视盒"), target, ProgramIconResource()));
  EXPECT_TRUE(QFileInfo(entry.fileName()).isExecutable());

  // Created at every start: a second run with another target replaces it.
  EXPECT_TRUE(d.CreateDesktopShortcut(QStringLiteral("澜舟影视盒"), QStringLiteral("/opt/x/lanzhoubox"), QString()));
  entry.close();
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains(QStringLiteral("\nExec=\"/opt/x/lanzhoubox\"\n")));
}

TEST_F(HomeDir, StartProgramRunsThePathAloneWithoutAShell) {
  QtDesktop d;
  // A program whose name reads like a shell command: started as a file, so
  // nothing after ";" runs.
  const QString dir = m_home.path() + QStringLiteral("/bin dir");
  QDir().mkpath(dir);
  const QString marker = m_home.path() + QStringLiteral("/ran");
  const QString program = dir + QStringLiteral("/qvod.dll; touch lz_injected_marker");
  {
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\necho \"$#\" > '%1'\n").arg(marker).toUtf8());
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }
  ASSERT_TRUE(d.StartProgram(program));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(marker).size() > 0; }, 5000));
  QFile m(marker);
  ASSERT_TRUE(m.open(QIODevice::ReadOnly));
  EXPECT_EQ(m.readAll().trimmed(), "0") << "no arguments";
  EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/lz_injected_marker")));

  EXPECT_FALSE(d.StartProgram(m_home.path() + QStringLiteral("/missing/ssyq.dll")));
}

TEST(QtDesktopTest, FileDialogFilterFromTheDesignForm) {
  EXPECT_EQ(QtDesktop::QtFilter(QStringLiteral("BT种子文件|*.torrent")), QStringLiteral("BT种子文件 (*.torrent)"));
  EXPECT_EQ(QtDesktop::QtFilter(QStringLiteral("视频|*.mp4;*.mkv|全部|*.*")),
            QStringLiteral("视频 (*.mp4 *.mkv);;全部 (*.*)"));
  // A text that already names its patterns is given once.
  EXPECT_EQ(QtDesktop::QtFilter(QStringLiteral("种子文件(*.torrent)|*.torrent")), QStringLiteral("种子文件(*.torrent)"));
  EXPECT_EQ(QtDesktop::QtFilter(QStringLiteral("视频 (*.mp4 *.mkv)|*.mp4;*.mkv")), QStringLiteral("视频 (*.mp4 *.mkv)"));
  // Naming other patterns than it filters is not taken as naming them.
  EXPECT_EQ(QtDesktop::QtFilter(QStringLiteral("种子(*.bt)|*.torrent")), QStringLiteral("种子(*.bt) (*.torrent)"));
}

TEST(ProgramIconTest, HasImagesFrom16To128Pixels) {
  const QIcon icon = ProgramIcon();
  const QList<QSize> sizes = icon.availableSizes();
  for (int s : {16, 32, 48, 64, 128}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
  // Drawn, not blank: the centre of the 128 px image is opaque.
  const QImage image = icon.pixmap(128).toImage();
  EXPECT_EQ(qAlpha(image.pixel(64, 64)), 255);
}

}  // namespace
}  // namespace lz
