// "音符云播" end to end: the real MainWindow with browser views, skinned from
// the embedded engine, against a portal page served on loopback. The site
// must receive the link of 地址 exactly, whatever characters it holds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <mutex>
#include <thread>

#include "app/Skin.h"
#include "app/SkinEngine.h"
#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "playback/gui/PortalPlayMode.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainWindowFixture.h"
#include "ui/PlayChoiceDialog.h"
#include "web/HtmlPage.h"

namespace lz {
namespace {

// The portal page is a GET form whose text field is named playurl, so submitting it requests
// /play?playurl=<link>; its inline script sets window.pageScriptRan, which shows that scripts in
// the page do run.
const char kPortalPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>云播</title></head><body>
<form action="/play" method="get"><input type="text" name="playurl" size="80">
<input type="submit" id="playfrm" value="云播"></form>
<script>window.pageScriptRan = true;</script></body></html>)";

// PortalSite serves that form at "/", records every playurl value sent to "/play", and answers any
// other path with an empty page.
class PortalSite {
 public:
  PortalSite()
      : m_server([this](httplib::Server& server) {
          // Idle keep-alive connections are closed after one second.
          server.set_keep_alive_timeout(1);
          server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPortalPage, "text/html; charset=utf-8");
          });
          server.Get("/play", [this](const httplib::Request& req, httplib::Response& res) {
            // The parameter is recorded after httplib has decoded it, so the test can compare it
            // with the link character for character.
            m_received.Add(req.get_param_value("playurl"));
            // Below the part that the enlarged view keeps above the window.
            res.set_content(
                "<html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;padding:130px 24px;"
                "background:#0f1216;color:#d8dde6;font:18px sans-serif\"><p>云播：正在缓冲……</p></body></html>",
                "text/html; charset=utf-8");
          });
          // httplib tries routes in the order they were added, so "/" and "/play" are matched
          // before this catch-all.
          server.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body></body></html>", "text/html");
          });
        }) {}
  QByteArray Base() const { return QByteArray::fromStdString(m_server.Base()); }
  std::vector<std::string> Received() const { return m_received.All(); }

 private:
  RecordedStrings m_received;
  lz::LoopbackServer m_server;  // last: stopped before what its routes use
};

QWebEngineView* WebView(MainWindow& w, ViewId id) { return static_cast<QtPageView&>(w.View(id)).WebView(); }

// Polls up to 200 times, with a 1 s script timeout and a 100 ms pause each time. It returns true
// as soon as the page has exactly one playurl field.
bool WaitForForm(QWebEngineView* view) {
  for (int i = 0; i < 200; ++i) {
    if (QtDocumentAccess::RunScriptAndWait(view, "document.getElementsByName('playurl').length", 1000).toInt() == 1) {
      return true;
    }
    QTest::qWait(100);
  }
  return false;
}

}  // namespace

TEST(PortalPlayEndToEnd, TheSiteReceivesTheLinkOfTheAddressBox) {
  PortalSite site;
  ASSERT_TRUE(LoadSkinEngine());
  MainWindowFixture f([&](MainWindowServices& s) {
    for (const char* name : {"LANZHOUBOX_SITEHOST", "LANZHOUBOX_PORTALHOST", "LANZHOUBOX_RAINBOWHOST",
                             "LANZHOUBOX_CLOUDPLAYHOST", "LANZHOUBOX_TVGUIDEHOST"}) {
      qputenv(name, site.Base());
    }
    s.makeView = QtPageView::Factory();
    s.attachSkin = [](QWidget& w) { AttachSkin(w); };
    s.portalDocument = std::make_shared<HtmlPage>(std::make_shared<QtDocumentAccess>());
  });
  f.window->resize(1021, 680);
  f.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  // Skinned by the embedded engine.
  EXPECT_EQ(f.window->palette().color(QPalette::Window), QColor("#14171d"));

  QWebEngineView* portal = WebView(*f.window, ViewId::网络电视);
  // Each fragment tries to break out of an attribute, a script or a string literal and set
  // window.pwned. The check at the end of the loop requires that none of them ran in the portal
  // page.
  const QString tricky = QStringLiteral(
      "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=\"a\"'b'</script><script>"
      "window.pwned=1</script><img src=x onerror=\"window.pwned=2\">\"); window.pwned=3; (\"");
  // An ed2k link with pipes and a non-ASCII name, then the hostile link; each must reach the site
  // unchanged.
  const QString links[] = {QStringLiteral("ed2k://|file|影片.mkv|1024|0123456789ABCDEF0123456789ABCDEF|/"), tricky};
  for (const QString& link : links) {
    // The form is loaded again for each link, and the count taken before is the baseline for the
    // one new request.
    portal->setUrl(QUrl(QString::fromLatin1(site.Base() + "/")));
    ASSERT_TRUE(WaitForForm(portal));
    const size_t before = site.Received().size();
    f.window->SetAddressText(FromQString(link));
    // Words on the clipboard: the dialog offers the address box's link.
    f.clipboard.text = "unrelated clipboard text";

    // The click is arranged before the dialog is opened; it presses 音符云播 on the dialog the window
    // reports as active.
    MainWindowFixture::WhenDialogOpen([&] {
      ASSERT_NE(f.window->ActivePlayChoiceDialog(), nullptr);
      QTest::mouseClick(f.window->ActivePlayChoiceDialog()->音符云播(), Qt::LeftButton);
    });
    f.window->OpenPlayChoiceDialog();

    // Waits up to 20 s for exactly one new request to /play.
    QTRY_VERIFY_WITH_TIMEOUT(site.Received().size() == before + 1, 20000);
    EXPECT_EQ(QString::fromStdString(site.Received().back()), link);
    EXPECT_TRUE(portal->isVisible());
    // The enlarged view sits 110 px above the window's top. The /play page pads its text by 130
    // px, so the text stays 20 px below the hidden part.
    EXPECT_EQ(portal->geometry().top(), -110);
    EXPECT_TRUE(f.window->标签1()->isVisible());
    // The notice lies above the enlarged view, where the user sees it.
    EXPECT_EQ(f.window->childAt(f.window->标签1()->geometry().center()), f.window->标签1());
    EXPECT_EQ(QtDocumentAccess::RunScriptAndWait(portal, "typeof window.pwned").toString(), "undefined");
  }

  // Pictures of the skinned window and dialog, when asked for.
  const QByteArray shots = qgetenv("LZ_SCREENSHOT_DIR");
  // Only when LZ_SCREENSHOT_DIR is set. The dialog is given 300 ms to paint before its picture is
  // taken, and it is then closed.
  if (!shots.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(shots));
    f.window->grab().save(QString::fromLocal8Bit(shots) + "/main-window.png");
    MainWindowFixture::WhenDialogOpen([&] {
      QWidget* dialog = f.window->ActivePlayChoiceDialog();
      QTest::qWait(300);
      dialog->grab().save(QString::fromLocal8Bit(shots) + "/play-dialog.png");
      dialog->close();
    });
    f.window->OpenPlayChoiceDialog();
  }
}

}  // namespace lz
