// HtmlPage against real pages in the browser engine, served by a loopback
// server of the test: attach by native handle, the two sets in document
// order, selection by key, writing a value as data, clicking.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>
#include <mutex>
#include <thread>

#include "platform/QtDocumentAccess.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageProbes.h"
#include "web/HtmlPage.h"

namespace {

// Text-like boxes are the named text input, the password and the text input with id "9"; the
// hidden input and the checkbox must be left out, and both the submit input and the type=button
// button count as buttons.
const char kFormPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>portal</title></head><body>
<form action="/submit" method="get">
<input type="hidden" name="h" value="1"><input type="checkbox" name="c">
<input name="playurl" size="60">
<input type="password" id="pw">
<input type="text" id="9">
<input type="submit" id="playfrm" value="play">
<button type="button" id="b1">x</button>
</form>
<script>window.pageFlag = 'page';</script>
</body></html>)";

// Served both from the same origin and from localhost, as the frames of /frames.
const char kInnerPage[] = R"(<!doctype html><html><body>
<input id="playurl" value="inner"><input name="other"><button id="ib">i</button>
</body></html>)";

// Loopback site of the tests: the form page, the frame page, and /submit, which records each
// submitted playurl.
class Site {
 public:
  Site()
      : m_server([this](httplib::Server& server) {
          server.Get("/form", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kFormPage, "text/html; charset=utf-8");
          });
          server.Get("/inner", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kInnerPage, "text/html; charset=utf-8");
          });
          // Main document: a text box, a button, a same-origin frame, a cross-origin frame and a
          // submit input placed after the frames.
          server.Get("/frames", [this](const httplib::Request&, httplib::Response& res) {
            // The second frame comes from another origin (localhost, not
            // 127.0.0.1): its elements are out of reach and left out.
            const std::string page = std::string("<!doctype html><html><body><input id=\"playurl\" value=\"main\">") +
                                     "<button id=\"mb\">m</button><iframe src=\"/inner\"></iframe>" +
                                     "<iframe src=\"http://localhost:" + std::to_string(m_server.Port()) +
                                     "/inner\"></iframe><input type=\"submit\" id=\"ms\"></body></html>";
            res.set_content(page, "text/html; charset=utf-8");
          });
          // An absent playurl parameter is recorded as an empty string.
          server.Get("/submit", [this](const httplib::Request& req, httplib::Response& res) {
            m_received.Add(req.get_param_value("playurl"));
            res.set_content("<html><body>ok</body></html>", "text/html");
          });
          server.set_keep_alive_timeout(1);  // so that stopping does not wait for idle connections
        }) {}
  QUrl Url(const char* path) const { return QUrl(QString::fromStdString(m_server.Url(path))); }
  // Returns a copy, so callers can compare sizes before and after a click.
  std::vector<std::string> Received() const { return m_received.All(); }

 private:
  lz::RecordedStrings m_received;
  lz::LoopbackServer m_server;  // last: stopped before what its routes use
};

// The connection's context is the view, and it is disconnected before returning, because the
// lambda captures locals by reference.
bool Load(QWebEngineView& view, const QUrl& url) {
  // Only the success of a load of `url` itself counts: a load still
  // finishing from before (a form submission) reports its own end, and the
  // view's url() already names the new address once a navigation starts.
  bool succeeded = false;
  QUrl last;
  const QMetaObject::Connection watch = QObject::connect(
      view.page(), &QWebEnginePage::loadingChanged, &view, [&](const QWebEngineLoadingInfo& info) {
        // Started events are skipped, so `last` names only loads that ended, for the failure
        // message.
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        last = info.url();
        if (info.url() == url && info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) succeeded = true;
      });
  view.load(url);
  const bool ok = QTest::qWaitFor([&] { return succeeded; }, 60000);
  QObject::disconnect(watch);
  if (!ok)
    ADD_FAILURE() << "loading " << url.toString().toStdString() << " did not succeed; the last load ended at "
                  << last.toString().toStdString();
  return ok;
}

// A window whose layout holds a single engine view; every test waits until the window is exposed.
class HtmlPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window.resize(800, 600);
    auto* layout = new QVBoxLayout(&m_window);
    m_view = new QWebEngineView(&m_window);
    layout->addWidget(m_view);
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
  }

  // Waits until every frame of the page has its document.
  void LoadFrames() {
    ASSERT_TRUE(Load(*m_view, m_site.Url("/frames")));
    for (int i = 0; i < 200; ++i) {
      if (PageEval(*m_view,
                   "Array.from(document.querySelectorAll('iframe')).every(f => { try { return "
                   "f.contentDocument === null || (f.contentDocument.readyState === 'complete' && "
                   "f.contentDocument.body !== null && f.contentDocument.body.children.length > 0); } "
                   "catch (e) { return true; } })")
              .toBool()) {
        break;
      }
      QTest::qWait(50);
    }
  }

  Site m_site;
  QWidget m_window;
  QWebEngineView* m_view = nullptr;
  lz::HtmlPage m_page{std::make_shared<lz::QtDocumentAccess>()};
};

// Elements without an id are listed as "name:" plus their name, so a nameless, id-less element
// shows as "name:".
std::vector<QString> Ids(const lz::ElementSet& set) {
  std::vector<QString> ids;
  for (const auto& e : set.Elements()) ids.push_back(e.id.isEmpty() ? QStringLiteral("name:") + e.name : e.id);
  return ids;
}

}  // namespace

TEST_F(HtmlPageTest, CollectsTheSetsInDocumentOrderAndSelectsByKey) {
  ASSERT_TRUE(Load(*m_view, m_site.Url("/form")));
  ASSERT_TRUE(m_page.Attach(quintptr(m_view)));
  EXPECT_EQ(Ids(m_page.TextBoxSet()), (std::vector<QString>{"name:playurl", "pw", "9"}));
  EXPECT_EQ(Ids(m_page.ButtonSet()), (std::vector<QString>{"playfrm", "b1"}));

  struct Case {
    const char* key;
    bool found;
    int selected;  // after the call; the selection stays on a miss
  };
  lz::ElementSet& boxes = m_page.TextBoxSet();
  // Traced on three boxes: "playurl" matches the first box's name (1), "2" picks by position (2),
  // "" and "PLAYURL" miss and leave 2, "9" selects the box whose id is 9 (3), "0" misses, and "pw"
  // selects 2.
  for (const Case& c : {Case{"playurl", true, 1}, Case{"2", true, 2}, Case{"", false, 2}, Case{"PLAYURL", false, 2},
                        Case{"9", true, 3}, Case{"0", false, 3}, Case{"pw", true, 2}, Case{"nothing", false, 2}}) {
    EXPECT_EQ(boxes.Select(c.key), c.found) << c.key;
    EXPECT_EQ(boxes.Selected(), c.selected) << c.key;
  }
}

TEST_F(HtmlPageTest, MainDocumentBeforeSameOriginFramesAndFailedAttachKeepsTheSets) {
  LoadFrames();
  // The handle of the window around the view finds the view inside it.
  ASSERT_TRUE(m_page.Attach(quintptr(&m_window)));
  // The main document's boxes come first, then the same-origin frame's; the cross-origin frame
  // contributes nothing.
  EXPECT_EQ(Ids(m_page.TextBoxSet()), (std::vector<QString>{"playurl", "playurl", "name:other"}));
  EXPECT_EQ(Ids(m_page.ButtonSet()), (std::vector<QString>{"ms", "mb", "ib"}));

  // The same key in two documents: "playurl" takes the main one, position 2 the frame's, and each
  // value lands in its own document.
  ASSERT_TRUE(m_page.TextBoxSet().Select("playurl"));
  EXPECT_EQ(m_page.TextBoxSet().Selected(), 1);
  m_page.TextBoxSet().SetValue("first");
  ASSERT_TRUE(m_page.TextBoxSet().Select("2"));
  m_page.TextBoxSet().SetValue("second");
  EXPECT_EQ(PageEval(*m_view, "document.getElementById('playurl').value").toString(), "first");
  EXPECT_EQ(PageEval(*m_view, "frames[0].document.getElementById('playurl').value").toString(), "second");

  // A null handle, a widget without a view and an arbitrary number must each fail while keeping
  // the earlier sets, the selection (2) and the ability to write into the frame.
  QWidget plain;
  plain.show();
  EXPECT_FALSE(m_page.Attach(0));
  EXPECT_FALSE(m_page.Attach(quintptr(&plain)));
  EXPECT_FALSE(m_page.Attach(quintptr(0x7ffffff1)));
  EXPECT_EQ(m_page.TextBoxSet().Count(), 3);
  EXPECT_EQ(m_page.ButtonSet().Count(), 3);
  EXPECT_EQ(m_page.TextBoxSet().Selected(), 2);
  m_page.TextBoxSet().SetValue("still attached");
  EXPECT_EQ(PageEval(*m_view, "frames[0].document.getElementById('playurl').value").toString(), "still attached");
}

TEST_F(HtmlPageTest, ValueIsWrittenAsDataAndTheFormSubmitsItUnchanged) {
  // Quotes, closing script tags, an onerror image, a line separator (U+2028) and Chinese text, all
  // of which must stay plain data.
  const QString link = QStringLiteral(
      "http://a.example/v?q=\"x\"&r='y'</script><script>window.pwned=1;document.title='pwned'</script>"
      "<img src=x onerror=\"window.pwned=2\">\\\"); window.pwned=3; (\"\u2028链接");
  for (const lz::Text& value :
       {lz::Text("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"), lz::FromQString(link)}) {
    ASSERT_TRUE(Load(*m_view, m_site.Url("/form")));
    ASSERT_TRUE(m_page.Attach(quintptr(m_view)));
    ASSERT_TRUE(m_page.TextBoxSet().Select("playurl"));
    m_page.TextBoxSet().SetValue(value);
    EXPECT_EQ(PageEval(*m_view, "document.getElementsByName('playurl')[0].value").toString(), lz::ToQString(value));
    // No injected code ran: window.pwned is undefined and the title is unchanged.
    EXPECT_EQ(PageEval(*m_view, "typeof window.pwned").toString(), "undefined");
    EXPECT_EQ(PageEval(*m_view, "document.title").toString(), "portal");

    // The submission is counted from here, so an earlier pass cannot satisfy the wait below.
    const size_t before = m_site.Received().size();
    ASSERT_TRUE(m_page.ButtonSet().Select("playfrm"));
    m_page.ButtonSet().Click();
    QTRY_VERIFY_WITH_TIMEOUT(m_site.Received().size() == before + 1, 20000);
    EXPECT_EQ(QString::fromStdString(m_site.Received().back()), lz::ToQString(value));
  }
}

// After a miss on a fresh attach nothing is selected, so writing and clicking do nothing; the 300
// ms wait gives any stray submission time to arrive before the check.
TEST_F(HtmlPageTest, NothingSelectedMeansNothingWritten) {
  ASSERT_TRUE(Load(*m_view, m_site.Url("/form")));
  ASSERT_TRUE(m_page.Attach(quintptr(m_view)));
  EXPECT_FALSE(m_page.TextBoxSet().Select("missing"));
  m_page.TextBoxSet().SetValue("x");
  m_page.ButtonSet().Click();
  EXPECT_EQ(PageEval(*m_view, "document.getElementsByName('playurl')[0].value").toString(), "");
  QTest::qWait(300);
  EXPECT_TRUE(m_site.Received().empty());
}
