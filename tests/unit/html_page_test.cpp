// HtmlPage and ElementSet over a scripted document: what reaches the
// document for each selection, and what a failed attach leaves in place.
#include <gtest/gtest.h>

#include <QStringList>

#include "web/HtmlPage.h"

namespace lz {
namespace {

class ScriptedDocument : public DocumentAccess {
 public:
  bool ScanDocument(quintptr handle, Scan* out) override {
    if (handle == 0) return false;
    out->token = ++scans;
    out->textBoxes = textBoxes;
    out->buttons = buttons;
    return true;
  }
  void SetValue(quint64 token, Kind kind, int index, const QString& value) override {
    calls << QStringLiteral("value %1 %2 %3 %4").arg(token).arg(int(kind)).arg(index).arg(value);
  }
  void Click(quint64 token, Kind kind, int index) override {
    calls << QStringLiteral("click %1 %2 %3").arg(token).arg(int(kind)).arg(index);
  }
  std::vector<Element> textBoxes, buttons;
  QStringList calls;
  quint64 scans = 0;
};

}  // namespace

TEST(HtmlPage, SelectionByNumberIdOrNameDecidesWhichElementIsWritten) {
  auto doc = std::make_shared<ScriptedDocument>();
  doc->textBoxes = {{"a", "playurl"}, {"playurl", "b"}, {"3", "x"}, {"", "12"}};
  HtmlPage page(doc);
  ASSERT_TRUE(page.Attach(1));
  ElementSet& set = page.TextBoxSet();

  struct Case {
    const char* key;
    bool found;
    int selected;
  };
  // Number in range: position. Otherwise id, then name, per element in order.
  for (const Case& c : {Case{"playurl", true, 1}, Case{"2", true, 2}, Case{"4", true, 4}, Case{"12", true, 4},
                        Case{"3", true, 3}, Case{"x", true, 3}, Case{"0", false, 3}, Case{"+1", false, 3},
                        Case{"Playurl", false, 3}, Case{"", false, 3}, Case{"b", true, 2}}) {
    EXPECT_EQ(set.Select(c.key), c.found) << c.key;
    EXPECT_EQ(set.Selected(), c.selected) << c.key;
  }
  set.SetValue(FromQString(QStringLiteral("链接\"<>")));
  EXPECT_EQ(doc->calls, QStringList{QStringLiteral("value 1 0 1 链接\"<>")});
}

TEST(HtmlPage, NothingSelectedNothingDoneAndFailedAttachKeepsTheSets) {
  auto doc = std::make_shared<ScriptedDocument>();
  HtmlPage page(doc);
  // Before any attach the sets are empty and inert.
  EXPECT_FALSE(page.TextBoxSet().Select("1"));
  page.TextBoxSet().SetValue("x");
  page.ButtonSet().Click();
  EXPECT_TRUE(doc->calls.isEmpty());

  doc->textBoxes = {{"playurl", ""}};
  doc->buttons = {{"", "go"}, {"playfrm", ""}};
  ASSERT_TRUE(page.Attach(5));
  ASSERT_TRUE(page.ButtonSet().Select("playfrm"));
  EXPECT_FALSE(page.Attach(0));
  EXPECT_EQ(page.ButtonSet().Selected(), 2);
  page.ButtonSet().Click();
  EXPECT_EQ(doc->calls, QStringList{"click 1 1 1"});

  // A successful attach starts again with nothing selected.
  ASSERT_TRUE(page.Attach(5));
  EXPECT_EQ(page.ButtonSet().Selected(), 0);
  page.ButtonSet().Click();
  EXPECT_EQ(doc->calls.size(), 1);
}

}  // namespace lz
