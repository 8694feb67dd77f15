// The package's Depends after dpkg-shlibdeps has appended its list to ours:
// each package once, the versioned entry kept, order of first mention.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Runs a program until it ends, waiting at most 60 s, and returns its standard output with
// surrounding whitespace trimmed; its standard error goes straight to the test's own. *status gets
// the exit code, or -1 when the process did not end normally.
QByteArray RunTool(const QString& program, const QStringList& args, int* status) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  p.waitForFinished(60000);
  *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAllStandardOutput().trimmed();
}

// The control file names some packages twice. libcurl4 and libqt6webenginecore6-bin appear first
// bare and later with a version, libqt6svg6 appears twice bare, and libc6 appears with two
// versions. The expected list keeps each package at its first position, takes the versioned entry
// over a bare one, and keeps libc6 (>= 2.34), the earlier of its two versions.
TEST(DebDepends, EachPackageOnceWithItsVersion) {
  QTemporaryDir dir;
  const QString root = dir.filePath("root");
  ASSERT_TRUE(QDir().mkpath(root + "/DEBIAN"));
  ASSERT_TRUE(QDir().mkpath(root + "/usr/bin"));
  {
    QFile control(root + "/DEBIAN/control");
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.write(
        "Package: lanzhoubox\nVersion: 4.2\nArchitecture: amd64\nMaintainer: m <m@localhost>\n"
        "Depends: libqt6webenginecore6-bin, libqt6svg6, fonts-noto-cjk, libcurl4, libc6 (>= 2.34), "
        "libcurl4 (>= 7.66.0), libqt6webenginecore6-bin (>= 6.3.0), libqt6svg6, libc6 (>= 2.30)\n"
        "Description: test\n");
  }
  QFile program(root + "/usr/bin/lanzhoubox");
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  program.write("#!/bin/sh\n");
  program.close();
  const QString deb = dir.filePath("lanzhoubox_4.2_amd64.deb");
  int status = -1;
  // --root-owner-group makes the archive list every file as root/root, which is checked at the end
  // to show the rebuilt package kept it.
  RunTool("dpkg-deb", {"--root-owner-group", "-b", root, deb}, &status);
  ASSERT_EQ(status, 0);

  // Runs the script in CMake's script mode with CPACK_PACKAGE_FILES naming the .deb, so it
  // rewrites the package in place.
  RunTool("cmake", {"-DCPACK_PACKAGE_FILES=" + deb, "-P", LZ_SOURCE_DIR "/cmake/DebUniqueDepends.cmake"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(RunTool("dpkg-deb", {"-f", deb, "Depends"}, &status),
            "libqt6webenginecore6-bin (>= 6.3.0), libqt6svg6, fonts-noto-cjk, libcurl4 (>= 7.66.0), libc6 (>= 2.34)");
  // The rest of the package is as it was.
  EXPECT_EQ(RunTool("dpkg-deb", {"-f", deb, "Package"}, &status), "lanzhoubox");
  EXPECT_TRUE(RunTool("dpkg-deb", {"-c", deb}, &status).contains("root/root"));
  EXPECT_TRUE(RunTool("dpkg-deb", {"-c", deb}, &status).contains("./usr/bin/lanzhoubox"));
  // The script must leave no unpacked directory beside the package.
  EXPECT_FALSE(QFileInfo::exists(deb + ".unpacked"));
}

}  // namespace
