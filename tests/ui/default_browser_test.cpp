// Opening an address in the default browser: the registered desktop entry
// found through xdg-settings or xdg-mime, its Exec line, and xdg-open as the
// fallback. Fake commands on PATH record what they were given.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/DefaultBrowser.h"

namespace {

// Each test gets a fresh temporary directory with bin and share/applications, and PATH and the XDG
// data variables point into it, so only the fake commands and desktop entries the test writes are
// found.
class DefaultBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir(m_dir.path()).mkpath("bin");
    QDir(m_dir.path()).mkpath("share/applications");
    m_oldPath = qgetenv("PATH");
    m_oldData = qgetenv("XDG_DATA_HOME");
    m_oldDataDirs = qgetenv("XDG_DATA_DIRS");
    // PATH is replaced, not extended, so commands looked up by name resolve only to scripts in
    // bin. XDG_DATA_DIRS names a directory that is never created, so system-wide desktop entries
    // are not seen.
    qputenv("PATH", (m_dir.path() + "/bin").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (m_dir.path() + "/share").toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (m_dir.path() + "/none").toLocal8Bit());
  }
  void TearDown() override {
    qputenv("PATH", m_oldPath);
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_DATA_DIRS", m_oldDataDirs);
  }

  void Script(const QString& path, const QString& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // A command that writes its arguments, one a line, to <name>.args.
  QString Recorder(const QString& path) {
    // The list goes to a .tmp file and is then moved to .args, so WaitForArgs, which polls for
    // .args, never reads a half-written list.
    Script(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + path + ".tmp\"; /bin/mv \"" + path +
                     ".tmp\" \"" + path + ".args\"");
    return path + ".args";
  }
  void Answer(const QString& command, const QString& output) {
    // The output is put inside single quotes in the script, so it must not itself contain a single
    // quote.
    Script(m_dir.path() + "/bin/" + command, "printf '%s\\n' '" + output + "'");
  }
  void Entry(const QString& id, const QString& exec) {
    QFile f(m_dir.path() + "/share/applications/" + id);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The action group's Exec=/bin/false comes first, and the second [Desktop Entry] group holds
    // the real Exec. The expected program starts only if Exec is read from a Desktop Entry group,
    // not taken as the first Exec line in the file.
    f.write(("[Desktop Entry]\nType=Application\nName=Fake\n[Desktop Action new]\nExec=/bin/false\n"
             "[Desktop Entry]\nExec=" +
             exec + "\n")
                .toUtf8());
  }
  static QStringList WaitForArgs(const QString& file) {
    // Polls up to 100 times at 50 ms, about five seconds. A file that never appears yields "<not
    // started>", so the comparison fails with a readable value.
    for (int i = 0; i < 100 && !QFile::exists(file); ++i) QTest::qWait(50);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<not started>")};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // The final newline leaves an empty last element: "a\nb\n" splits into "a", "b", "".
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  QTemporaryDir m_dir;
  QByteArray m_oldPath, m_oldData, m_oldDataDirs;
};

// A space, both quote kinds and two shell substitutions. If the address ever reached a shell, the
// touch commands would create the pwned files checked for below.
const char kTricky[] = "http://127.0.0.1:9/a b?x=\"1\"&y='2';$(touch pwned)`touch pwned2`";

}  // namespace

TEST_F(DefaultBrowserTest, StartsTheRegisteredBrowserWithTheAddressAsOneArgument) {
  const QString browser = m_dir.path() + "/my browser";
  const QString args = Recorder(browser);
  Answer("xdg-settings", "fake.desktop");
  // %u must become the whole address as one argument, and %% must arrive as a single %.
  Entry("fake.desktop", "\"" + browser + "\" --new-window %u --name=100%%");
  ASSERT_TRUE(lz::OpenInDefaultBrowser(kTricky));
  EXPECT_EQ(WaitForArgs(args), (QStringList{"--new-window", kTricky, "--name=100%"}));
  EXPECT_FALSE(QFile::exists(m_dir.path() + "/pwned"));
  EXPECT_FALSE(QFile::exists(m_dir.path() + "/pwned2"));
}

TEST_F(DefaultBrowserTest, AsksXdgMimeWhenXdgSettingsHasNoAnswer) {
  const QString args = Recorder(m_dir.path() + "/bin/fakebrowser");
  // Exits with status 1 and prints nothing, so the lookup has to go on to xdg-mime.
  Script(m_dir.path() + "/bin/xdg-settings", "exit 1");
  Answer("xdg-mime", "other.desktop");
  Entry("other.desktop", "fakebrowser");  // no field code: the address goes last
  ASSERT_TRUE(lz::OpenInDefaultBrowser("http://127.0.0.1:9/x"));
  EXPECT_EQ(WaitForArgs(args), QStringList{"http://127.0.0.1:9/x"});
}

TEST_F(DefaultBrowserTest, FallsBackToXdgOpen) {
  const QString args = Recorder(m_dir.path() + "/bin/xdg-open");
  struct Case {
    const char* name;
    QString id;
    QString exec;
  };
  for (const Case& c : {Case{"missing program", "gone.desktop", m_dir.path() + "/no-such-browser %U"},
                        Case{"no registered browser", "", ""}, Case{"no desktop entry", "absent.desktop", ""},
                        Case{"unterminated quote", "bad.desktop", "\"fakebrowser %u"}}) {
    QFile::remove(args);
    // Removing xdg-settings before each case keeps one case's answer from reaching the next. The
    // "no registered browser" case therefore has no xdg-settings at all.
    QFile::remove(m_dir.path() + "/bin/xdg-settings");
    if (!c.id.isEmpty()) Answer("xdg-settings", c.id);
    if (!c.exec.isEmpty()) Entry(c.id, c.exec);
    ASSERT_TRUE(lz::OpenInDefaultBrowser(kTricky)) << c.name;
    EXPECT_EQ(WaitForArgs(args), QStringList{kTricky}) << c.name;
  }
}

TEST_F(DefaultBrowserTest, FalseWhenNothingCanStartOrTheAddressIsNoWebAddress) {
  // No xdg-open exists yet, so nothing can start and even a web address gives false.
  EXPECT_FALSE(lz::OpenInDefaultBrowser("http://127.0.0.1:9/"));
  const QString args = Recorder(m_dir.path() + "/bin/xdg-open");
  EXPECT_FALSE(lz::OpenInDefaultBrowser("--help"));
  EXPECT_FALSE(lz::OpenInDefaultBrowser(""));
  // Only web addresses: xdg-open would hand anything else to whatever
  // program is registered for it.
  for (const char* other : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "vbscript:x",
                            "http://127.0.0.1:9@evil.test/"})
    EXPECT_FALSE(lz::OpenInDefaultBrowser(other)) << other;
  // Gives a command started in the background time to write its file before checking that none
  // ran.
  QTest::qWait(200);
  EXPECT_FALSE(QFile::exists(args));
}

TEST(DesktopExecCommand, ExpandsFieldCodes) {
  const QString a = "http://h/p q";
  struct Case {
    QString exec;
    QStringList command;
  };
  for (const Case& c :
       {Case{"firefox %u", {"firefox", a}}, Case{"firefox %U %u", {"firefox", a}},
        Case{"b --url=%u %i %c %k", {"b", "--url=" + a}}, Case{"\"/opt/my b/b\" -x", {"/opt/my b/b", "-x", a}},
        Case{"b \"a\\\"q\" %f", {"b", "a\"q", a}}, Case{"b\\sc %F", {"b", "c", a}}, Case{"", {}}, Case{"\"b", {}}}) {
    EXPECT_EQ(lz::DesktopExecCommand(c.exec, a), c.command) << c.exec.toStdString();
  }
}
