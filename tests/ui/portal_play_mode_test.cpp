// "音符云播": the exact steps on MainWindow's views, the notice, the geometry
// of 网络电视 and the form calls, with a scripted document.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "playback/gui/PortalPlayMode.h"
#include "support/MainWindowFixture.h"
#include "ui/PlayChoiceDialog.h"
#include "web/HtmlPage.h"

namespace lz {
namespace {

// A document with the given text boxes and buttons; records what is done.
class ScriptedDocument : public DocumentAccess {
 public:
  bool ScanDocument(quintptr, Scan* out) override {
    calls << "scan";
    out->token = 7;
    out->textBoxes = textBoxes;
    out->buttons = buttons;
    return true;
  }
  void SetValue(quint64 token, Kind kind, int index, const QString& value) override {
    calls
        << QStringLiteral("value %1 %2 %3 %4").arg(token).arg(kind == Kind::TextBox ? "t" : "b").arg(index).arg(value);
  }
  void Click(quint64 token, Kind kind, int index) override {
    calls << QStringLiteral("click %1 %2 %3").arg(token).arg(kind == Kind::TextBox ? "t" : "b").arg(index);
  }
  std::vector<Element> textBoxes, buttons;
  QStringList calls;
};

// The scripted document comes first, so that the window is made with it.
struct ScriptedPortal {
  std::shared_ptr<ScriptedDocument> document = std::make_shared<ScriptedDocument>();
};

struct PortalFixture : ScriptedPortal, MainWindowFixture {
  PortalFixture()
      : MainWindowFixture([this](MainWindowServices& s) { s.portalDocument = std::make_shared<HtmlPage>(document); }) {
    window->resize(1021, 680);
  }
  // Opens the play dialog and presses 音符云播 in it.
  void PressPortalPlay() {
    WhenDialogOpen([this] {
      ASSERT_NE(window->ActivePlayChoiceDialog(), nullptr);
      QTest::mouseClick(window->ActivePlayChoiceDialog()->音符云播(), Qt::LeftButton);
    });
    window->OpenPlayChoiceDialog();
  }
};

}  // namespace

TEST(PortalPlayMode, FillsAndSubmitsThePortalFormWithTheAddressBoxText) {
  PortalFixture f;
  f.document->textBoxes = {{"q", "search"}, {"", "playurl"}};
  f.document->buttons = {{"go", ""}, {"playfrm", ""}};
  f.window->SetAddressText("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
  // Words on the clipboard: the dialog offers the address box's link.
  f.clipboard.text = "unrelated clipboard text";
  const int records = f.history.RecordCount();
  f.ClearRecords();

  f.PressPortalPlay();

  EXPECT_EQ(f.window->ActivePlayChoiceDialog(), nullptr);
  EXPECT_FALSE(f.window->标签1()->isHidden());
  EXPECT_EQ(f.window->标签1()->text(),
            QStringLiteral("第一次缓冲时间要20秒，请耐心等待  \"遇302错误时点击播放切换 \""));
  EXPECT_EQ(f.view(ViewId::互联网浏览器A).calls, (QStringList{"navigate http://site.test/", "hide"}));
  EXPECT_EQ(f.view(ViewId::网络电视1).calls, QStringList{"navigate http://site.test"});
  EXPECT_EQ(f.view(ViewId::QQ网络电视).calls, (QStringList{"set http://rainbow.test/frank.php", "hide"}));
  const QSize outer = f.window->OuterSize();
  EXPECT_EQ(f.view(ViewId::网络电视).calls,
            (QStringList{QStringLiteral("place -1,-110,%1,%2").arg(outer.width() + 10).arg(outer.height()), "show",
                         // The portal page, afresh: another page may have been left in the view.
                         "set http://portal.test/"}));
  EXPECT_EQ(f.view(ViewId::网络电视).Geometry(), QRect(-1, -110, outer.width() + 10, outer.height()));
  EXPECT_EQ(
      f.document->calls,
      (QStringList{"scan", "value 7 t 1 magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", "click 7 b 1"}));
  EXPECT_EQ(f.history.RecordCount(), records);  // portal play keeps no history
}

TEST(PortalPlayMode, PageWithoutTheFormIsLeftAloneButTheViewStaysEnlarged) {
  PortalFixture f;
  f.document->textBoxes = {{"search", ""}};
  f.document->buttons = {{"go", ""}};
  f.window->SetAddressText("http://example.test/film.mp4");
  f.PressPortalPlay();
  EXPECT_EQ(f.document->calls, QStringList{"scan"});
  EXPECT_TRUE(f.view(ViewId::网络电视).IsVisible());
  EXPECT_EQ(f.view(ViewId::网络电视).Geometry().top(), -110);
  EXPECT_FALSE(f.window->标签1()->isHidden());
}

}  // namespace lz
