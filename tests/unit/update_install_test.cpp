// Installing an update: signature checks, refusals that leave the program
// directory as it was, and the worker's start-and-exit step.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sodium.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <mutex>

#include "support/LoopbackHttpServer.h"
#include "SigningKey.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateSignature.h"
#include "update/UpdateWorker.h"

namespace lz {
namespace {

// An unreadable or missing file yields "<missing>" rather than an empty array, so it can never
// match the expected contents by accident.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The ASSERT only returns from this helper; the calling test goes on afterwards.
void WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Record fields are split on this full-width bar, not on the ASCII "|".
Text Sep() { return FromQString(QStringLiteral("丨")); }

// Each test gets a fresh temporary directory holding "lanzhoubox" with "old program", a loopback
// server answering /new, and a new SigningKey. A non-empty m_served replaces the body served, and
// m_requests counts hits on /new so tests can prove a refused record downloaded nothing.
class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_program = m_dir.filePath("lanzhoubox");
    WriteFile(m_program, "old program");
    // The shebang makes the new program runnable, and its first nine bytes, "#!/bin/sh", are what
    // the worker test looks for.
    m_newProgram = "#!/bin/sh\necho new\n" + std::string(200000, 'n');
    // The handler runs on the server's thread, which is why m_requests is atomic.
    m_server->Get("/new", [this](const httplib::Request&, httplib::Response& res) {
      ++m_requests;
      res.set_content(m_served.empty() ? m_newProgram : m_served, "application/octet-stream");
    });
  }
  // Builds "build丨name丨address" with the signature as a fourth field only when it is non-empty; a
  // record without one is refused as BadRecord.
  Text Record(const Text& name, const Text& signature, const char* path = "/new", const Text& build = "43") {
    Text r = build + Sep() + name + Sep() + m_server.Url(path);
    if (!signature.empty()) r += Sep() + signature;
    return r;
  }
  // The publisher's signature of build 43 of this program.
  Text Signed() const { return m_key.SignRecord("43", "lanzhoubox", m_newProgram); }
  // The running build is "42", so a record for build 43 counts as newer. The installed file is
  // kept so tests can check where the new program went.
  InstallOutcome Install(const Text& record, const Text& key) {
    UpdateInstaller installer(m_program, key, "42");
    InstallOutcome o = installer.Install(SplitVersionRecord(record), nullptr);
    m_installed = installer.InstalledFile();
    return o;
  }
  // The directory holds what it held before: the old program and `others`.
  void ExpectUntouched(const QStringList& others = {}) {
    EXPECT_EQ(ReadAll(m_program), "old program");
    QStringList expected = others;
    expected << QStringLiteral("lanzhoubox");
    expected.sort();
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), expected);
  }

  QTemporaryDir m_dir;
  LoopbackServer m_server;
  QString m_program, m_installed;
  std::string m_newProgram, m_served;
  std::atomic<int> m_requests{0};
  SigningKey m_key;
};

// After success the new bytes sit at the program path with the owner's run bit set. The previous
// program is kept as Temp.100, and the download file Temp-lanzhoubox is gone.
TEST_F(UpdateInstallTest, SignedFileReplacesTheProgramAndGetsTheRunBit) {
  EXPECT_EQ(Install(Record("lanzhoubox", Signed()), m_key.Public()), InstallOutcome::Installed);
  EXPECT_EQ(m_installed, m_program);
  EXPECT_EQ(ReadAll(m_program).toStdString(), m_newProgram);
  EXPECT_EQ(ReadAll(m_dir.filePath("Temp.100")), "old program");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(m_program).constData(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(QFile::exists(m_dir.filePath("Temp-lanzhoubox")));
}

// The signature binds build, name and file bytes together, so changing any one of them gives
// BadSignature. An unreadable or short signature gives BadRecord, and a key setting that is no key
// gives BadKey.
TEST_F(UpdateInstallTest, UnverifiedFilesAreRefusedWithTheOldProgramIntact) {
  SigningKey other;
  std::string flipped = m_newProgram;
  flipped[1000] ^= 0x01;
  struct Case {
    const char* what;
    std::string served;
    Text build;
    Text signature;
    Text key;
    InstallOutcome expected;
  } cases[] = {
      {"one flipped byte", flipped, "43", Signed(), m_key.Public(), InstallOutcome::BadSignature},
      {"wrong key", "", "43", other.SignRecord("43", "lanzhoubox", m_newProgram), m_key.Public(),
       InstallOutcome::BadSignature},
      // A genuinely signed file replayed under a later build than it was signed for.
      {"replayed as build 99", "", "99", Signed(), m_key.Public(), InstallOutcome::BadSignature},
      {"signed for another name", "", "43", m_key.SignRecord("43", "otherbox", m_newProgram), m_key.Public(),
       InstallOutcome::BadSignature},
      // A signature over the bare file, which says nothing of build and name.
      {"signature of the file alone", "", "43", m_key.Sign(m_newProgram), m_key.Public(),
       InstallOutcome::BadSignature},
      {"malformed signature", "", "43", "not*base64!", m_key.Public(), InstallOutcome::BadRecord},
      {"short signature", "", "43", "c2hvcnQ=", m_key.Public(), InstallOutcome::BadRecord},
      {"missing signature", "", "43", "", m_key.Public(), InstallOutcome::BadRecord},
      {"key setting not a key", "", "43", Signed(), "xyz", InstallOutcome::BadKey},
  };
  // SCOPED_TRACE attaches the case name to every failure in the loop body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty served body makes the handler fall back to the real new program for cases that do
    // not tamper with the file.
    m_served = c.served;
    EXPECT_EQ(Install(Record("lanzhoubox", c.signature, "/new", c.build), c.key), c.expected);
    ExpectUntouched();
  }
}

// Every refusal here happens before any download, as the zero request count proves. Non-bare names
// are BadRecord, while other bare names, including a different letter case, are WrongName. Builds
// that are not newer are NotNewer, and non-numeric, negative or oversized builds are BadRecord.
TEST_F(UpdateInstallTest, OtherNamesAndBuildsNotAboveTheRunningOneDownloadNothing) {
  // The user's history lives beside the program; no record may reach it.
  WriteFile(m_dir.filePath("bflb.vdb"), "the user's history");
  struct Case {
    Text build, name;
    InstallOutcome expected;
  } cases[] = {
      {"43", "bflb.vdb", InstallOutcome::WrongName},
      {"43", "otherbox", InstallOutcome::WrongName},
      {"43", "lanzhoubox-4.3", InstallOutcome::WrongName},
      {"43", "LANZHOUBOX", InstallOutcome::WrongName},
      {"43", "", InstallOutcome::BadRecord},
      {"43", "../lanzhoubox", InstallOutcome::BadRecord},
      {"43", "sub/lanzhoubox", InstallOutcome::BadRecord},
      {"43", "..", InstallOutcome::BadRecord},
      {"43", "Temp.100", InstallOutcome::BadRecord},
      {"42", "lanzhoubox", InstallOutcome::NotNewer},
      {"41", "lanzhoubox", InstallOutcome::NotNewer},
      {"4x", "lanzhoubox", InstallOutcome::BadRecord},
      {"-50", "lanzhoubox", InstallOutcome::BadRecord},
      {"9999999999", "lanzhoubox", InstallOutcome::BadRecord},
      {"", "lanzhoubox", InstallOutcome::BadRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build + " " + c.name);
    // Each one carries a valid signature of exactly what it announces.
    EXPECT_EQ(Install(Record(c.name, m_key.SignRecord(c.build, c.name, m_newProgram), "/new", c.build),
                      m_key.Public()),
              c.expected);
    ExpectUntouched({QStringLiteral("bflb.vdb")});
    EXPECT_EQ(ReadAll(m_dir.filePath("bflb.vdb")), "the user's history");
  }
  EXPECT_EQ(m_requests, 0);
  // An address that is no plain web address is refused the same way.
  for (const char* address : {"ftp://127.0.0.1/new", "file:///tmp/new", "javascript:alert(1)//http://h/",
                              "http://127.0.0.1:1@127.0.0.1/new"}) {
    Text record = "43" + Sep() + "lanzhoubox" + Sep() + address + Sep() + Signed();
    EXPECT_EQ(Install(record, m_key.Public()), InstallOutcome::BadRecord) << address;
  }
  EXPECT_EQ(m_requests, 0);
}

// The 404 body is itself validly signed, so only the error status can cause the refusal. /cut
// announces the full length but sends just 1000 bytes.
TEST_F(UpdateInstallTest, ErrorAnswersAndCutBodiesAreNotInstalled) {
  m_server->Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  m_server->Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(m_newProgram.size(), "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               // Returning false on any later call ends the body early, leaving
                               // the download short of its announced length.
                               if (offset > 0) return false;
                               sink.write(m_newProgram.data(), 1000);
                               return true;
                             });
  });
  // Signed bodies, so only the answer decides.
  EXPECT_EQ(Install(Record("lanzhoubox", m_key.SignRecord("43", "lanzhoubox", "no such file"), "/gone"),
                    m_key.Public()),
            InstallOutcome::DownloadFailed);
  ExpectUntouched();
  EXPECT_EQ(Install(Record("lanzhoubox", Signed(), "/cut"), m_key.Public()), InstallOutcome::DownloadFailed);
  ExpectUntouched();
}

// The body announces 1e12 bytes, far above the 512 MiB default cap, so the download is refused as
// TooLarge and the refusal message names the cap.
TEST_F(UpdateInstallTest, OversizedAnnouncementsAreRefusedWithTheCapInTheMessage) {
  m_server->Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size_t(1e12), "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      std::string block(65536, 'h');
      return sink.write(block.data(), block.size());
    });
  });
  EXPECT_EQ(Install(Record("lanzhoubox", Signed(), "/huge"), m_key.Public()), InstallOutcome::TooLarge);
  ExpectUntouched();
  EXPECT_NE(ToQString(RefusalMessage(InstallOutcome::TooLarge)).indexOf(QStringLiteral("512 MiB")), -1);
}

// The setting is read in MiB and turned into bytes with a shift by 20. Unset, zero, negative,
// non-numeric or empty values all fall back to 512.
TEST(UpdateSizeCapTest, SettingInMibWithTheDefaultForAnythingElse) {
  const std::pair<const char*, int64_t> cases[] = {
      {nullptr, 512}, {"1024", 1024}, {"1", 1}, {"0", 512}, {"-5", 512}, {"12x", 512}, {"", 512},
  };
  for (const auto& [value, mib] : cases) {
    if (value)
      qputenv(kUpdateMaxMibVariable, value);
    else
      qunsetenv(kUpdateMaxMibVariable);
    EXPECT_EQ(UpdateSizeCap(), mib << 20) << (value ? value : "unset");
  }
  // The variable is cleared so that later tests see the default cap.
  qunsetenv(kUpdateMaxMibVariable);
}

// Moving the old program aside to Temp.100 fails, so the outcome is InstallFailed and the
// directory keeps the old program plus the blocking directory.
TEST_F(UpdateInstallTest, FailedRenameKeepsTheOldProgram) {
  // "Temp.100" is taken by a non-empty directory, so the program cannot
  // make room and stays where it is.
  ASSERT_TRUE(QDir(m_dir.path()).mkpath("Temp.100/inner"));
  EXPECT_EQ(Install(Record("lanzhoubox", Signed()), m_key.Public()), InstallOutcome::InstallFailed);
  ExpectUntouched({QStringLiteral("Temp.100")});
}

// The hooks stand in for starting a process and for exiting. DirectConnection runs the slot on the
// worker's thread, so the mutex guards events. The expected order is the version line, then the
// start of the already replaced file (shown by its shebang), then exit with code 0.
TEST_F(UpdateInstallTest, WorkerStartsTheNewProgramThenExits) {
  std::mutex m;
  std::vector<QString> events;
  UpdateModuleState state;
  state.UpdateVersionText = Record("lanzhoubox", Signed());
  state.UpdateCurrentBuild = "42";
  state.UpdateNotesText = "notes";
  state.UpdateAvailable = 1;
  UpdateWorker::Hooks hooks;
  hooks.programFile = m_program;
  hooks.publicKey = m_key.Public();
  hooks.startProgram = [&](const QString& path) {
    std::lock_guard lock(m);
    events.push_back("start " + path + " " + QString::fromLatin1(ReadAll(path).left(9)));
    return true;
  };
  hooks.exitProcess = [&](int code) {
    std::lock_guard lock(m);
    events.push_back("exit " + QString::number(code));
  };
  UpdateWorker worker(state, hooks);
  QObject::connect(
      &worker, &UpdateWorker::VersionLineChanged, &worker,
      [&](const QString& line) {
        std::lock_guard lock(m);
        events.push_back(line);
      },
      Qt::DirectConnection);
  worker.Start();
  worker.Wait();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], QStringLiteral("当前版本为：42  最新版本为：43"));
  EXPECT_EQ(events[1], "start " + m_program + " #!/bin/sh");
  EXPECT_EQ(events[2], "exit 0");
}

// When the new program cannot start, the worker does not exit. It reports a refusal saying the
// current version was kept, and the directory is restored, with no Temp.100 left behind.
TEST_F(UpdateInstallTest, WorkerRollsBackWhenTheNewProgramCannotStart) {
  UpdateModuleState state;
  state.UpdateVersionText = Record("lanzhoubox", Signed());
  state.UpdateAvailable = 1;
  bool exited = false;
  QString refusal;
  UpdateWorker::Hooks hooks{m_program, m_key.Public(), [](const QString&) { return false; },
                            [&](int) { exited = true; }};
  UpdateWorker worker(state, hooks);
  QObject::connect(
      &worker, &UpdateWorker::Refused, &worker, [&](const QString& text) { refusal = text; }, Qt::DirectConnection);
  worker.Start();
  worker.Wait();
  EXPECT_FALSE(exited);
  EXPECT_TRUE(refusal.contains(QStringLiteral("已保留当前版本")));
  ExpectUntouched();
}

// Leftovers are looked for next to the program, not in the current directory, so same-named files
// in the working directory survive.
TEST_F(UpdateInstallTest, LeftoversOfEarlierUpdatesAreRemovedFromTheProgramDirectoryOnly) {
  QTemporaryDir cwd;
  WriteFile(cwd.filePath("Temp.100"), "a user's own file");
  WriteFile(cwd.filePath("Temp-lanzhoubox"), "a user's own file");
  WriteFile(m_dir.filePath("Temp.100"), "previous program");
  // A download cut off by a kill leaves its partial file behind.
  WriteFile(m_dir.filePath("Temp-lanzhoubox"), "partial download");
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(cwd.path()));
  RemoveUpdateLeftovers(m_program);
  QDir::setCurrent(saved);
  ExpectUntouched();
  EXPECT_EQ(ReadAll(cwd.filePath("Temp.100")), "a user's own file");
  EXPECT_EQ(ReadAll(cwd.filePath("Temp-lanzhoubox")), "a user's own file");
}

// Runs the sign-update script: keygen prints the public key, record prints a four-field record,
// and sign prints only the signature, which must equal field 4. Verification fails for another
// build, another name or changed file bytes.
TEST(UpdateSignatureTest, PublisherScriptRecordsVerifyForTheirBuildNameAndFileOnly) {
  QTemporaryDir dir;
  const QString script = QStringLiteral(LZ_SOURCE_DIR "/scripts/sign-update");
  int status = -1;  // the exit status of the last run
  // Captures stdout without trailing newlines. Status is -1 when popen fails or the process did
  // not exit normally.
  auto run = [&status](const QString& command) {
    std::string out;
    status = -1;
    if (FILE* p = ::popen(command.toLocal8Bit().constData(), "r")) {
      char buf[256];
      while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      const int raw = ::pclose(p);
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  const QString key = dir.filePath("secret.pem"), file = dir.filePath("lanzhoubox");
  WriteFile(file, QByteArray(70000, 'p'));
  const Text publicKey = run(script + " keygen '" + key + "' 2>/dev/null");
  EXPECT_EQ(status, 0);
  const std::string record = run(script + " record '" + key + "' 43 '" + file + "' http://127.0.0.1/lanzhoubox");
  EXPECT_EQ(status, 0);
  // The script writes UTF-8; the box reads the record as GBK text.
  const VersionRecord fields = SplitVersionRecord(FromQString(QString::fromStdString(record)));
  ASSERT_EQ(fields.fields.size(), 4u) << record;
  EXPECT_EQ(fields.Field(1), "43");
  EXPECT_EQ(fields.Field(2), "lanzhoubox");
  EXPECT_EQ(fields.Field(3), "http://127.0.0.1/lanzhoubox");
  const Text signature = fields.Field(4);
  EXPECT_TRUE(VerifyUpdateRecord(file, "43", "lanzhoubox", signature, publicKey));
  EXPECT_EQ(run(script + " sign '" + key + "' 43 '" + file + "'"), signature);
  EXPECT_EQ(status, 0) << "a signature was printed: the script succeeded";
  EXPECT_FALSE(VerifyUpdateRecord(file, "44", "lanzhoubox", signature, publicKey));
  EXPECT_FALSE(VerifyUpdateRecord(file, "43", "bflb.vdb", signature, publicKey));
  WriteFile(file, QByteArray(70000, 'q'));
  EXPECT_FALSE(VerifyUpdateRecord(file, "43", "lanzhoubox", signature, publicKey));
  // Builds are plain numbers; the script refuses anything else.
  EXPECT_EQ(run(script + " record '" + key + "' 4x '" + file + "' http://h/x 2>/dev/null"), "");
  EXPECT_NE(status, 0);
  EXPECT_EQ(run(script + " sign '" + key + "' 4x '" + file + "' 2>/dev/null"), "");
  // For the non-numeric build "4x", sign must exit with status 1, while record is only checked for
  // a non-zero status.
  EXPECT_EQ(status, 1);
}

// The built-in key decodes to exactly 32 bytes. The environment setting is returned as written,
// without being checked as a key.
TEST(UpdateSignatureTest, PublicKeySettingOverridesBuiltInKey) {
  unsigned char key[32];
  EXPECT_TRUE(DecodeBase64Exact(UpdatePublicKey(), key, sizeof key));
  ::setenv(kUpdatePublicKeyVariable, "c2V0dGluZw==", 1);
  EXPECT_EQ(UpdatePublicKey(), "c2V0dGluZw==");
  ::unsetenv(kUpdatePublicKeyVariable);
}

}  // namespace
}  // namespace lz
