// Installing an update: signature checks, refusals that leave the program
// directory as it was, and the worker's start-and-exit step.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <mutex>

#include "LoopbackServer.h"
#include "SigningKey.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateSignature.h"
#include "update/UpdateWorker.h"

namespace lz {
namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

Text Sep() { return FromQString(QStringLiteral("丨")); }

class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_program = m_dir.filePath("lanzhoubox");
    WriteFile(m_program, "old program");
    m_newProgram = "#!/bin/sh\necho new\n" + std::string(200000, 'n');
    m_server->Get("/new", [this](const httplib::Request&, httplib::Response& res) {
      ++m_requests;
      res.set_content(m_served.empty() ? m_newProgram : m_served, "application/octet-stream");
    });
  }
  Text Record(const Text& name, const Text& signature, const char* path = "/new") {
    Text r = "43" + Sep() + name + Sep() + m_server.Url(path);
    if (!signature.empty()) r += Sep() + signature;
    return r;
  }
  InstallOutcome Install(const Text& record, const Text& key) {
    UpdateInstaller installer(m_program, key);
    InstallOutcome o = installer.Install(SplitVersionRecord(record), nullptr);
    m_installed = installer.InstalledFile();
    return o;
  }
  // The directory holds the old program and nothing else.
  void ExpectUntouched() {
    EXPECT_EQ(ReadAll(m_program), "old program");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("lanzhoubox")});
  }

  QTemporaryDir m_dir;
  LoopbackServer m_server;
  QString m_program, m_installed;
  std::string m_newProgram, m_served;
  std::atomic<int> m_requests{0};
  SigningKey m_key;
};

TEST_F(UpdateInstallTest, SignedFileReplacesTheProgramAndGetsTheRunBit) {
  EXPECT_EQ(Install(Record("lanzhoubox", m_key.Sign(m_newProgram)), m_key.Public()), InstallOutcome::Installed);
  EXPECT_EQ(m_installed, m_program);
  EXPECT_EQ(ReadAll(m_program).toStdString(), m_newProgram);
  EXPECT_EQ(ReadAll(m_dir.filePath("Temp.100")), "old program");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(m_program).constData(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(QFile::exists(m_dir.filePath("Temp-lanzhoubox")));
}

TEST_F(UpdateInstallTest, UnverifiedFilesAreRefusedWithTheOldProgramIntact) {
  SigningKey other;
  std::string flipped = m_newProgram;
  flipped[1000] ^= 0x01;
  struct Case {
    const char* what;
    std::string served;
    Text signature;
    Text key;
    InstallOutcome expected;
  } cases[] = {
      {"one flipped byte", flipped, m_key.Sign(m_newProgram), m_key.Public(), InstallOutcome::BadSignature},
      {"wrong key", "", other.Sign(m_newProgram), m_key.Public(), InstallOutcome::BadSignature},
      {"malformed signature", "", "not*base64!", m_key.Public(), InstallOutcome::BadRecord},
      {"short signature", "", "c2hvcnQ=", m_key.Public(), InstallOutcome::BadRecord},
      {"missing signature", "", "", m_key.Public(), InstallOutcome::BadRecord},
      {"key setting not a key", "", m_key.Sign(m_newProgram), "xyz", InstallOutcome::BadKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_served = c.served;
    EXPECT_EQ(Install(Record("lanzhoubox", c.signature), c.key), c.expected);
    ExpectUntouched();
  }
}

TEST_F(UpdateInstallTest, NamesThatAreNotBareFileNamesDownloadNothing) {
  const Text signature = m_key.Sign(m_newProgram);
  for (const char* name : {"", "../lanzhoubox", "sub/lanzhoubox", "/tmp/x", "..", "Temp.100"}) {
    EXPECT_EQ(Install(Record(name, signature), m_key.Public()), InstallOutcome::BadRecord) << name;
    ExpectUntouched();
  }
  EXPECT_EQ(m_requests, 0);
  // An address that is not http(s) is refused the same way.
  Text ftp = "43" + Sep() + "lanzhoubox" + Sep() + "ftp://127.0.0.1/new" + Sep() + signature;
  EXPECT_EQ(Install(ftp, m_key.Public()), InstallOutcome::BadRecord);
}

TEST_F(UpdateInstallTest, ErrorAnswersAndCutBodiesAreNotInstalled) {
  m_server->Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  m_server->Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(m_newProgram.size(), "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write(m_newProgram.data(), 1000);
                               return true;
                             });
  });
  // Signed bodies, so only the answer decides.
  EXPECT_EQ(Install(Record("lanzhoubox", m_key.Sign("no such file"), "/gone"), m_key.Public()),
            InstallOutcome::DownloadFailed);
  ExpectUntouched();
  EXPECT_EQ(Install(Record("lanzhoubox", m_key.Sign(m_newProgram), "/cut"), m_key.Public()),
            InstallOutcome::DownloadFailed);
  ExpectUntouched();
}

TEST_F(UpdateInstallTest, OversizedAnnouncementsAreRefusedWithTheCapInTheMessage) {
  m_server->Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size_t(1e12), "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      std::string block(65536, 'h');
      return sink.write(block.data(), block.size());
    });
  });
  EXPECT_EQ(Install(Record("lanzhoubox", m_key.Sign("whatever"), "/huge"), m_key.Public()), InstallOutcome::TooLarge);
  ExpectUntouched();
  EXPECT_NE(ToQString(RefusalMessage(InstallOutcome::TooLarge)).indexOf(QStringLiteral("512 MiB")), -1);
}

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
  qunsetenv(kUpdateMaxMibVariable);
}

TEST_F(UpdateInstallTest, FailedRenamePutsTheOldProgramBack) {
  // The target name is taken by a non-empty directory, so the last rename fails.
  ASSERT_TRUE(QDir(m_dir.path()).mkpath("busy/inner"));
  EXPECT_EQ(Install(Record("busy", m_key.Sign(m_newProgram)), m_key.Public()), InstallOutcome::InstallFailed);
  EXPECT_EQ(ReadAll(m_program), "old program");
  EXPECT_FALSE(QFile::exists(m_dir.filePath("Temp.100")));
  EXPECT_FALSE(QFile::exists(m_dir.filePath("Temp-busy")));
}

TEST_F(UpdateInstallTest, NewNameInstallsBesideAndRollBackRestores) {
  UpdateInstaller installer(m_program, m_key.Public());
  ASSERT_EQ(installer.Install(SplitVersionRecord(Record("lanzhoubox-4.3", m_key.Sign(m_newProgram))), nullptr),
            InstallOutcome::Installed);
  EXPECT_EQ(ReadAll(m_dir.filePath("lanzhoubox-4.3")).toStdString(), m_newProgram);
  EXPECT_FALSE(QFile::exists(m_program));
  EXPECT_TRUE(installer.RollBack());
  ExpectUntouched();
}

TEST_F(UpdateInstallTest, WorkerStartsTheNewProgramThenExits) {
  std::mutex m;
  std::vector<QString> events;
  UpdateModuleState state;
  state.UpdateVersionText = Record("lanzhoubox", m_key.Sign(m_newProgram));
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

TEST_F(UpdateInstallTest, WorkerRollsBackWhenTheNewProgramCannotStart) {
  UpdateModuleState state;
  state.UpdateVersionText = Record("lanzhoubox", m_key.Sign(m_newProgram));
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

TEST_F(UpdateInstallTest, LeftoverPreviousProgramIsRemovedFromTheProgramDirectoryOnly) {
  QTemporaryDir cwd;
  WriteFile(cwd.filePath("Temp.100"), "a user's own file");
  WriteFile(m_dir.filePath("Temp.100"), "previous program");
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(cwd.path()));
  RemovePreviousProgramFile(m_dir.path());
  QDir::setCurrent(saved);
  EXPECT_FALSE(QFile::exists(m_dir.filePath("Temp.100")));
  EXPECT_EQ(ReadAll(cwd.filePath("Temp.100")), "a user's own file");
}

TEST(UpdateSignatureTest, PublisherScriptSignaturesVerify) {
  QTemporaryDir dir;
  const QString script = QStringLiteral(LZ_SOURCE_DIR "/scripts/sign-update");
  auto run = [](const QString& command) {
    std::string out;
    if (FILE* p = ::popen(command.toLocal8Bit().constData(), "r")) {
      char buf[256];
      while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  const QString key = dir.filePath("secret.pem"), file = dir.filePath("new program");
  WriteFile(file, QByteArray(70000, 'p'));
  const Text publicKey = run(script + " keygen '" + key + "' 2>/dev/null");
  const Text signature = run(script + " sign '" + key + "' '" + file + "'");
  EXPECT_TRUE(VerifyUpdateFile(file, signature, publicKey));
  WriteFile(file, QByteArray(70000, 'q'));
  EXPECT_FALSE(VerifyUpdateFile(file, signature, publicKey));
}

TEST(UpdateSignatureTest, PublicKeySettingOverridesBuiltInKey) {
  unsigned char key[32];
  EXPECT_TRUE(DecodeBase64Exact(UpdatePublicKey(), key, sizeof key));
  ::setenv(kUpdatePublicKeyVariable, "c2V0dGluZw==", 1);
  EXPECT_EQ(UpdatePublicKey(), "c2V0dGluZw==");
  ::unsetenv(kUpdatePublicKeyVariable);
}

}  // namespace
}  // namespace lz
