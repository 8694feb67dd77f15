// The main window's page views with the real browser engine under Xvfb:
// media start without a click in the page, and after 音符云播 and 置顶 the
// window still shows its pages rather than black.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>

#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainWindowFixture.h"
#include "support/PageProbes.h"
#include "support/SiteProcess.h"
#include "web/HtmlPage.h"

namespace lz {
namespace {

#define NEEDS_DISPLAY() \
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)"

// One second of a 440 Hz tone, 8 kHz 8-bit mono WAV.
QByteArray ToneWav() {
  const int rate = 8000;
  QByteArray samples;
  for (int i = 0; i < rate; ++i) samples.append(char(128 + ((i * 440 * 2 / rate) % 2 ? 60 : -60)));
  auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
  auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
  QByteArray wav = "RIFF" + le32(36 + samples.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                   le32(rate) + le16(1) + le16(8) + "data" + le32(samples.size()) + samples;
  return wav;
}

TEST(PageViews, MediaPlayWithoutAClickInThePage) {
  NEEDS_DISPLAY();
  QWidget window;
  window.resize(400, 300);
  QtPageView view(QStringLiteral("互联网浏览器A"), PageViewKind::Browser, &window);
  view.Place(0, 0, 400, 300);
  window.show();
  QWebEngineView* web = view.WebView();
  bool loaded = false;
  QObject::connect(web, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  web->setHtml(QStringLiteral("<audio id=a src=\"data:audio/wav;base64,%1\"></audio>")
                   .arg(QString::fromLatin1(ToneWav().toBase64())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 30000));
  // Sound, not muted: the kind of playback an engine holds back until the
  // user clicks in the page, unless the view allows it.
  QtDocumentAccess::RunScriptAndWait(web, QStringLiteral("window.r = '';"
                                                         "document.getElementById('a').play().then("
                                                         "  function () { window.r = 'playing'; },"
                                                         "  function (e) { window.r = e.name; }); 1"));
  QString result;
  // The result below says what happened, also when the wait timed out.
  (void)QTest::qWaitFor(
      [&] {
        result = QtDocumentAccess::RunScriptAndWait(web, QStringLiteral("window.r")).toString();
        return !result.isEmpty();
      },
      20000);
  EXPECT_EQ(result, QStringLiteral("playing"));
}

// The site answers an address too long for it with a bare 414: the view
// says so in Chinese instead of staying blank.
TEST(PageViews, AnEmptyErrorAnswerShowsAChineseExplanation) {
  NEEDS_DISPLAY();
  test::SiteProcess site;
  ASSERT_TRUE(site.Running());
  QWidget window;
  window.resize(800, 600);
  QtPageView view(QStringLiteral("互联网浏览器A"), PageViewKind::Browser, &window);
  view.Place(0, 0, 800, 600);
  window.show();
  const Text address = site.Base().toStdString() + "/index.php?u=http://v.test/" + std::string(30000, 'a');
  view.Navigate(address);
  QString text;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        text = PageEval(*view.WebView(), QStringLiteral("document.body ? document.body.innerText : ''")).toString();
        return text.contains(QStringLiteral("地址太长"));
      },
      30000))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("HTTP 414"))) << text.toStdString();
  QTest::qWait(0);
  window.grab().save(QStringLiteral(LZ_BINARY_DIR "/screenshot-too-long.png"));
}

// The share of pixels of `image` that are black.
double BlackShare(const QImage& image) {
  qint64 black = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) black += qGray(image.pixel(x, y)) < 16;
  return image.isNull() ? 1.0 : double(black) / (double(image.width()) * image.height());
}

TEST(PageViews, AfterPortalPlayAndTopMostTheWindowIsNotBlack) {
  NEEDS_DISPLAY();
  LoopbackHttpServer server;
  const QByteArray base = QByteArray::fromStdString(server.base());
  MainWindowFixture f([&](MainWindowServices& s) {
    s.makeView = QtPageView::Factory();
    for (const char* name : {"LANZHOUBOX_SITEHOST", "LANZHOUBOX_CLOUDPLAYHOST", "LANZHOUBOX_RAINBOWHOST"})
      qputenv(name, base);
    qputenv("LANZHOUBOX_PORTALHOST", base + "/portal");
    s.portalDocument = std::make_shared<HtmlPage>(std::make_shared<QtDocumentAccess>());
  });
  MainWindow& w = *f.window;
  w.resize(1021, 680);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Received("/portal/"); }, 30000)) << server.Dump();

  w.SetAddressText("http://v.test/a.mp4");
  w.hooks().portalPlayMode(MakePlayRequest(w.AddressText()));
  QTest::mouseClick(w.置顶(), Qt::LeftButton);
  ASSERT_TRUE(w.IsTopMost());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // What the X server shows in the window's place: the portal page (light)
  // over most of it, once the views have painted again (sampled until then:
  // a loaded machine paints late).
  QImage shot;
  double black = 1.0;
  (void)QTest::qWaitFor(
      [&] {
        const QPoint at = w.mapToGlobal(QPoint(0, 0));
        shot = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w.width(), w.height()).toImage();
        black = BlackShare(shot);
        return !shot.isNull() && black < 0.3;
      },
      30000);
  ASSERT_FALSE(shot.isNull());
  shot.save(QStringLiteral(LZ_BINARY_DIR "/screenshot-topmost.png"));
  EXPECT_LT(black, 0.3);
}

}  // namespace
}  // namespace lz
