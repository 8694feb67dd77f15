// The update window: its form, progress texts, notes box, frame buttons,
// and the update module's build comparison with a real worker download.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/LoopbackHttpServer.h"
#include "unit/SigningKey.h"
#include "update/UpdateCheck.h"
#include "update/gui/PaintedButton.h"
#include "update/gui/PaintedProgressBar.h"
#include "update/gui/PaintedText.h"
#include "update/gui/UpdateModule.h"
#include "update/gui/UpdateWindow.h"
#include "app/SkinEngine.h"

namespace lz {
namespace {

// Turns a UTF-8 literal into Text by way of QString, so literals with Chinese characters keep
// their characters.
Text G(const char* utf8) { return FromQString(QString::fromUtf8(utf8)); }

// Returns a visible placeholder instead of crashing when the label is absent, so the comparison
// fails with readable output.
QString LabelText(QWidget& w, const char* name) {
  auto* l = w.findChild<QLabel*>(QString::fromUtf8(name));
  return l ? l->text() : QStringLiteral("<missing>");
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

UpdateModuleState IdleState() {
  UpdateModuleState s;
  s.UpdateVersionText = G("42丨lanzhoubox丨http://127.0.0.1:1/x丨sig");
  s.UpdateCurrentBuild = "42";
  s.UpdateTitle = G("自动更新模块测试");
  s.UpdateAvailable = 0;
  return s;
}

TEST(UpdateWindowTest, FormControlsAndPaintedElements) {
  UpdateWindow w(IdleState(), {});
  EXPECT_EQ(w.windowTitle(), QStringLiteral("自动更新模块测试"));
  EXPECT_EQ(w.size(), QSize(430, 372));
  struct Label {
    const char* name;
    QRect geometry;
    const char* text;
  } labels[] = {{"透明标签1", {32, 78, 64, 16}, "文件大小："},  {"透明标签_大小进度", {88, 78, 112, 16}, ""},
                {"透明标签3", {32, 102, 64, 16}, "下载用时："}, {"透明标签_下载用时", {88, 102, 112, 16}, ""},
                {"透明标签4", {218, 75, 64, 16}, "下载速度："}, {"透明标签_下载速度", {274, 75, 112, 16}, ""},
                {"透明标签2", {218, 99, 64, 16}, "剩余时间："}, {"透明标签_剩余时间", {274, 99, 112, 16}, ""}};
  for (const Label& l : labels) {
    auto* label = w.findChild<QLabel*>(QString::fromUtf8(l.name));
    ASSERT_TRUE(label) << l.name;
    EXPECT_EQ(label->geometry(), l.geometry) << l.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(l.text)) << l.name;
  }
  auto* bar = w.findChild<QProgressBar*>(QStringLiteral("进度条1"));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->geometry(), QRect(8, 56, 369, 13));
  EXPECT_EQ(bar->maximum(), 100);
  auto* notes = w.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->geometry(), QRect(10, 153, 410, 176));
  // No notes were passed ({}), so the box shows its failure placeholder.
  EXPECT_EQ(notes->toPlainText(), QStringLiteral("读取更新说明失败...."));
  auto* minimise = w.findChild<PaintedButton*>(QStringLiteral("最小化"));
  ASSERT_TRUE(minimise);
  EXPECT_EQ(minimise->geometry(), QRect(175, 335, 80, 24));
  EXPECT_EQ(w.PaintedBar()->geometry(), QRect(10, 125, 410, 15));
  EXPECT_EQ(w.VersionLine()->geometry(), QRect(5, 36, 410, 30));
  // StatusLine order (size, speed, elapsed, remaining) differs from the label layout above, where
  // elapsed sits below size.
  const QRect places[4] = {{10, 60, 263, 30}, {10, 90, 263, 30}, {275, 60, 150, 30}, {275, 90, 150, 30}};
  const char* prefixes[4] = {"文件大小：", "下载速度：", "下载用时：", "剩余时间："};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w.StatusLine(i)->geometry(), places[i]);
    EXPECT_EQ(w.StatusLine(i)->Text(), QString::fromUtf8(prefixes[i]));
  }
  EXPECT_TRUE(w.FrameButton(PaintedWindow::kFrameSettings));
  EXPECT_TRUE(w.FrameButton(PaintedWindow::kFrameClose));
  // Same build: closed at creation, no worker.
  EXPECT_TRUE(w.ClosedAtCreation());
  EXPECT_EQ(w.Worker(), nullptr);
}

TEST(UpdateWindowTest, ProgressReportsBecomeTexts) {
  UpdateWindow w(IdleState(), {});
  // An all-zero report leaves the speed empty and shows the remaining time as still being
  // calculated.
  w.ShowDownloadProgress(0, 0, 0, 0);
  EXPECT_EQ(LabelText(w, "透明标签_大小进度"), QStringLiteral("0KB/0KB"));
  EXPECT_EQ(LabelText(w, "透明标签_下载速度"), QString());
  EXPECT_EQ(LabelText(w, "透明标签_剩余时间"), QStringLiteral("正在计算..."));
  EXPECT_EQ(w.PaintedBar()->Value(), 0);

  // 2048 KB total and 512 KB done after 5120 ms: 512 KB / 5.12 s = 100 KB/s, 1536 KB / 100 KB/s =
  // 15.36 s shown as 15 s, and 512/2048 = 25 %.
  w.ShowDownloadProgress(2048 * 1024, 512 * 1024, 5120, 0);
  EXPECT_EQ(LabelText(w, "透明标签_大小进度"), QStringLiteral("512KB/2048KB"));
  EXPECT_EQ(LabelText(w, "透明标签_下载速度"), QStringLiteral("100KB/s"));
  EXPECT_EQ(LabelText(w, "透明标签_下载用时"), QStringLiteral("5秒"));
  EXPECT_EQ(LabelText(w, "透明标签_剩余时间"), QStringLiteral("0时0分15秒"));
  EXPECT_EQ(w.findChild<QProgressBar*>(QStringLiteral("进度条1"))->value(), 25);
  EXPECT_EQ(w.PaintedBar()->Value(), 25);
  EXPECT_EQ(w.StatusLine(0)->Text(), QStringLiteral("文件大小：512KB/2048KB"));
  EXPECT_EQ(w.StatusLine(1)->Text(), QStringLiteral("下载速度：100KB/s"));
  EXPECT_EQ(w.StatusLine(2)->Text(), QStringLiteral("下载用时：5秒"));
  EXPECT_EQ(w.StatusLine(3)->Text(), QStringLiteral("剩余时间：0时0分15秒"));

  // A report without timing keeps the last speed.
  w.ShowDownloadProgress(2048 * 1024, 0, 0, 0);
  EXPECT_EQ(LabelText(w, "透明标签_下载速度"), QStringLiteral("100KB/s"));
}

TEST(UpdateWindowTest, NotesCannotBeChanged) {
  UpdateWindow w(IdleState(), {});
  w.show();
  auto* notes = w.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
  notes->setFocus();
  // Typing and Backspace both leave the text unchanged, so the box is read-only.
  QTest::keyClicks(notes, "abc");
  QTest::keyClick(notes, Qt::Key_Backspace);
  EXPECT_EQ(notes->toPlainText(), QStringLiteral("读取更新说明失败...."));
}

TEST(UpdateWindowTest, SettingsFrameButtonShowsInformationBox) {
  UpdateWindow w(IdleState(), {});
  w.show();
  QString title, button;
  // The click on the settings button blocks in the information box's own modal loop; this timer
  // runs inside that loop, reads the box and clicks its button, which lets the click return.
  QTimer::singleShot(50, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    title = box->windowTitle();
    if (auto* ok = box->findChild<PaintedButton*>(QStringLiteral("确认"))) {
      button = ok->text();
      QTest::mouseClick(ok, Qt::LeftButton);
    }
  });
  QTest::mouseClick(w.FrameButton(PaintedWindow::kFrameSettings), Qt::LeftButton);
  EXPECT_EQ(title, QStringLiteral("系统设置"));
  EXPECT_EQ(button, QStringLiteral("确认"));
  // Once the box is closed, the update window is the active modal widget again.
  EXPECT_EQ(QApplication::activeModalWidget(), &w);
}

class UpdateModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_program = m_dir.filePath("lanzhoubox");
    QFile f(m_program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old program");
    f.close();
    m_new = "#!/bin/sh\necho new\n" + std::string(300000, 'n');
    // The content is served in chunks of at most 64 KiB with a 20 ms pause each: four full chunks
    // and one of 37875 bytes, which gives the window several progress reports.
    m_server->Get("/new", [this](const httplib::Request&, httplib::Response& res) {
      // Counted from the server thread, hence the atomic field.
      ++m_requests;
      res.set_content_provider(m_new.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Slow enough for a few progress reports.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 size_t n = std::min<size_t>(65536, m_new.size() - offset);
                                 sink.write(m_new.data() + offset, n);
                                 return true;
                               });
    });
  }
  // Builds a version record in the same build丨name丨URL丨signature shape, with the URL pointing at
  // the loopback download.
  Text Record(const char* build, const Text& signature, const Text& name = "lanzhoubox") {
    return Text(build) + G("丨") + name + G("丨") + m_server.Url("/new") + G("丨") + signature;
  }
  // programFile is the file to be replaced, and publicKey checks the signature; startProgram
  // records the path and reports success instead of launching anything.
  UpdateWorker::Hooks Hooks() {
    UpdateWorker::Hooks h;
    h.programFile = m_program;
    h.publicKey = m_key.Public();
    h.startProgram = [this](const QString& path) {
      m_started = path;
      return true;
    };
    // Instead of ending the test process: close the window.
    h.exitProcess = [this](int code) {
      m_exitCode = code;
      // Queued, so it runs after the exit hook returns, once the modal loop processes events. It
      // snapshots the window's final texts, then closes the window so StartUpdateModule can
      // return.
      QMetaObject::invokeMethod(
          qApp,
          [this] {
            if (auto* w = qobject_cast<UpdateWindow*>(QApplication::activeModalWidget())) {
              m_atExit = w->VersionLineText() + " " + QString::number(w->PaintedBar()->Value()) + " " +
                         w->StatusLine(0)->Text();
              w->close();
            }
          },
          Qt::QueuedConnection);
    };
    return h;
  }
  // Lists only the plain files in m_dir, which shows any leftover or partial download.
  QStringList Files() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

  QTemporaryDir m_dir;
  LoopbackServer m_server;
  SigningKey m_key;
  QString m_program, m_started, m_atExit;
  std::string m_new;
  std::atomic<int> m_requests{0};
  // -1 means the exit hook was never called.
  int m_exitCode = -1;
};

TEST_F(UpdateModuleTest, NewerBuildDownloadsInstallsAndStarts) {
  UpdateModuleState state;
  QStringList seen;  // version line and painted bar, as the window showed them
  // Samples the modal window every 5 ms while StartUpdateModule runs its own event loop.
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (auto* w = qobject_cast<UpdateWindow*>(QApplication::activeModalWidget())) {
      seen << w->VersionLineText() + " " + QString::number(w->PaintedBar()->Value());
    }
  });
  probe.start(5);
  // A build 43 record, signed over build, name and content, against current build 42.
  StartUpdateModule(G("自动更新模块测试"), Record("43", m_key.SignRecord("43", "lanzhoubox", m_new)), "42", G("新版本说明"), state, Hooks());
  probe.stop();
  EXPECT_EQ(state.UpdateAvailable, 1);
  EXPECT_EQ(m_requests, 1);
  EXPECT_EQ(m_started, m_program);
  EXPECT_EQ(m_exitCode, 0);
  EXPECT_EQ(ReadAll(m_program).toStdString(), m_new);
  // The replaced program is kept as Temp.100 in the program directory.
  EXPECT_EQ(ReadAll(m_dir.filePath("Temp.100")), "old program");
  ASSERT_FALSE(seen.isEmpty());
  // Every report reached the window before the process would have ended.
  ASSERT_EQ(m_new.size(), 300019u);
  // 300019 / 1024 = 292.99 KB for both done and total, with the bar at 100.
  EXPECT_EQ(m_atExit, QStringLiteral("当前版本为：42  最新版本为：43 100 文件大小：292.99KB/292.99KB"));
  // The bar only moved forward.
  int last = 0;
  for (const QString& s : seen) {
    // The last space-separated field of each sample is the bar value.
    int v = s.section(' ', -1).toInt();
    EXPECT_GE(v, last);
    last = v;
  }
}

TEST_F(UpdateModuleTest, TamperedOrReplayedFilesAreRefusedAndSaidSo) {
  struct Case {
    const char* what;
    Text record;
    QString message;
    // The number of download requests each case should make; a name mismatch is refused before any
    // download.
    int requests;
  } cases[] = {
      {"tampered", Record("43", m_key.SignRecord("43", "lanzhoubox", m_new + "x")),
       QStringLiteral("更新文件校验失败，已保留当前版本"), 1},
      // A genuinely signed file announced under a later build.
      {"replayed as build 99", Record("99", m_key.SignRecord("43", "lanzhoubox", m_new)),
       QStringLiteral("更新文件校验失败，已保留当前版本"), 1},
      // Signed for the name it carries, but that name is the history file.
      {"named like the history file", Record("43", m_key.SignRecord("43", "bflb.vdb", m_new), "bflb.vdb"),
       QStringLiteral("更新文件名与本程序不符，已保留当前版本"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_requests = 0;
    UpdateModuleState state;
    QString versionLine, notes;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      auto* w = qobject_cast<UpdateWindow*>(QApplication::activeModalWidget());
      if (!w) return;
      notes = w->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))->toPlainText();
      versionLine = w->VersionLineText();
      // Closes the window once the version line shows a refusal, so the modal call returns.
      if (versionLine.contains(QStringLiteral("已保留当前版本"))) w->close();
    });
    probe.start(5);
    StartUpdateModule(G("自动更新模块测试"), c.record, "42", G("新版本说明"), state, Hooks());
    probe.stop();
    EXPECT_EQ(versionLine, c.message);
    EXPECT_EQ(notes, QStringLiteral("新版本说明"));
    EXPECT_EQ(m_requests, c.requests);
    EXPECT_TRUE(m_started.isEmpty());
    EXPECT_EQ(m_exitCode, -1);
    EXPECT_EQ(ReadAll(m_program), "old program");
    // Neither a kept copy of the old program nor a partial download is left behind.
    EXPECT_EQ(Files(), QStringList{QStringLiteral("lanzhoubox")});
  }
}

TEST_F(UpdateModuleTest, SameOrOlderBuildDownloadsNothing) {
  for (const char* build : {"42", "41"}) {
    UpdateModuleState state;
    // Preset to 7 so the cases can be told apart: the same build sets 0, while an older build
    // leaves 7 untouched.
    state.UpdateAvailable = 7;
    bool windowSeen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        windowSeen = true;
        w->close();
      }
    });
    probe.start(1);
    StartUpdateModule(G("自动更新模块测试"), Record(build, m_key.SignRecord(build, "lanzhoubox", m_new)), "42", "", state, Hooks());
    // Gives any deferred window 20 ms to appear before the probe stops.
    QTest::qWait(20);
    probe.stop();
    EXPECT_EQ(state.UpdateAvailable, std::string(build) == "42" ? 0 : 7) << build;
    // The record is stored in the state in both cases, even though nothing is downloaded.
    EXPECT_EQ(state.UpdateVersionText, Record(build, m_key.SignRecord(build, "lanzhoubox", m_new)));
    EXPECT_FALSE(windowSeen) << build;
  }
  EXPECT_EQ(m_requests, 0);
  EXPECT_EQ(Files(), QStringList{QStringLiteral("lanzhoubox")});
  EXPECT_EQ(ReadAll(m_program), "old program");
}

}  // namespace
}  // namespace lz

namespace lz {
namespace {

// The rightmost column where `widget` paints anything (over a transparent
// image), -1 when it paints nothing.
int RightmostPaintedColumn(QWidget* widget) {
  // Unpainted pixels keep alpha 0, so scanning columns right to left finds the first column with
  // any coverage.
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  for (int x = image.width() - 1; x >= 0; --x)
    for (int y = 0; y < image.height(); ++y)
      if (qAlpha(image.pixel(x, y)) > 0) return x;
  return -1;
}

TEST(UpdateWindowLook, LongStatusLinesAreDrawnWhole) {
  UpdateWindow w(IdleState(), {});
  // A large file: "文件大小：262144KB/524288KB".
  w.ShowDownloadProgress(512LL << 20, 256LL << 20, 90000, 0);
  for (int i = 0; i < 4; ++i) {
    PaintedText* line = w.StatusLine(i);
    const int right = RightmostPaintedColumn(line);
    EXPECT_GT(right, 0) << i;
    // Clipped text runs into the last column; whole text ends before it.
    EXPECT_LT(right, line->width() - 1) << ToQString(FromQString(line->Text())).toStdString();
    EXPECT_LE(line->geometry().right(), w.width()) << i;
  }
  // The size and elapsed lines share a column of labels in the form, but their painted areas must
  // not overlap.
  EXPECT_FALSE(w.StatusLine(0)->geometry().intersects(w.StatusLine(2)->geometry()));
}

TEST(UpdateWindowLook, ReleaseNotesAreDarkTextUnderEverySkin) {
  ASSERT_TRUE(LoadSkinEngine());
  for (const QByteArray& skin : {MainSkin(), FallbackSkin()}) {
    // Each skin is attached before the window is built, so the window picks up that skin's
    // colours.
    AttachSkinData(&skin, Text(), 0, 0, 0);
    UpdateWindow w(IdleState(), {});
    w.show();
    auto* notes = w.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
    ASSERT_TRUE(notes);
    const QImage image = notes->viewport()->grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 90;
    // The notes text drawn in a dark colour on the light panel.
    EXPECT_GT(dark, 30);
  }
  // Detaches the skin so later tests do not inherit it.
  AttachSkinData(nullptr, Text(), 0, 0, 0);
}

}  // namespace
}  // namespace lz
