// Update check: bulletin page, version and build comparisons, update-notes
// cleaning, version record, progress texts.
#include <gtest/gtest.h>

#include <thread>

#include "support/LoopbackHttpServer.h"
#include "update/DownloadProgressText.h"
#include "update/UpdateCheck.h"
#include "update/UpdateInstaller.h"

namespace lz {
namespace {

// G lets tests write Chinese literals in UTF-8 while comparing them as the Text that FromQString
// produces.
Text G(const char* utf8) { return FromQString(QString::fromUtf8(utf8)); }

// These two markers bound the article that CleanUpdateNotes keeps; a page lacking them cleans to
// an empty result.
const char* kArticleStart = "content mod-cs-content text-content clearfix";
const char* kArticleEnd = "mod-tagbox clearfix";

// The version line is followed by the fixed "澜舟开始v1.1 " line and joined to it with "\r\n", which
// ReadBulletin requires.
Text BulletinPage(const char* version) {
  return G("<html><body>\r\n<p>彩虹http://127.0.0.1:9/rb/?url=</p>\r\n<p>澜舟影视盒v") + version +
         G("</p>\r\n<p>澜舟开始v1.1 </p>\r\n</body></html>");
}

TEST(UpdateCheckTest, BulletinGivesRainbowBaseAndVersion) {
  BulletinInfo info = ReadBulletin(BulletinPage("4.3"));
  EXPECT_EQ(info.rainbowBase, "http://127.0.0.1:9/rb/?url=");
  EXPECT_EQ(info.versionText, "4.3");
  // The version line counts only with its fixed follower line.
  Text without = G("<p>澜舟影视盒v4.3</p>\r\n<p>其他</p>\r\n");
  EXPECT_EQ(ReadBulletin(without).versionText, "");
  // The same two lines joined by "\n" alone do not count as a version.
  EXPECT_EQ(ReadBulletin(G("<p>澜舟影视盒v4.3</p>\n<p>澜舟开始v1.1 </p>\n")).versionText, "");
  EXPECT_EQ(ReadBulletin("").rainbowBase, "");
}

// "4.2" and "4.20" read as the same float and do not prompt, while "4.21" does. A leading space is
// accepted, and text, empty or negative values never prompt.
TEST(UpdateCheckTest, PublishedVersionComparedAsFloatWithRunningVersion) {
  struct Case {
    const char* version;
    bool prompt;
  } cases[] = {{"4.2", false}, {"4.20", false}, {"4.21", true}, {"5", true},    {"4.3", true},
               {"4.1", false}, {"abc", false},  {"", false},    {" 4.5", true}, {"-7", false}};
  for (const Case& c : cases) EXPECT_EQ(IsNewerVersion(c.version), c.prompt) << c.version;
}

TEST(UpdateCheckTest, PromptShowsVersionAsWritten) {
  EXPECT_EQ(ToQString(UpgradePromptText("4.30")), QStringLiteral("澜舟影视盒升级到V4.30了！O(∩_∩)O"));
  EXPECT_EQ(ToQString(UpgradePromptTitle()), QStringLiteral("升级吗"));
}

TEST(UpdateCheckTest, VersionPageCleansToExactlyTheRecord) {
  // The record as the blog writes it: UTF-8, percent-encoded.
  Text page = Text("<div class=\"") + kArticleStart + "\"> <pre>43%E4%B8%A8name%E4%B8%A8address" +
              "</pre> </div>    <div class=\"" + kArticleEnd + "\">tags</div>";
  EXPECT_EQ(CleanUpdateNotes(page), G("43丨name丨address"));
}

// <p> and <br /> become "\r\n", while </p>, </pre> and &nbsp; vanish. The leading '"> <pre>' and
// the trailing div text around the markers are cut away.
TEST(UpdateCheckTest, NotesPageReplacementsRunInOrder) {
  Text page = Text("x") + kArticleStart + "\"> <pre><p>one</p><p>two<br />three&nbsp;</p></pre>" +
              "<p>a</p> </div>    <div class=\"" + kArticleEnd;
  EXPECT_EQ(CleanUpdateNotes(page), "\r\none\r\ntwo\r\nthree\r\na");
  // Other tags and entities stay as they are.
  Text other = Text(kArticleStart) + "<b>x</b>&amp;" + kArticleEnd;
  EXPECT_EQ(CleanUpdateNotes(other), "<b>x</b>&amp;");
  // No article markers: nothing.
  EXPECT_EQ(CleanUpdateNotes("<p>plain</p>"), "");
}

// "%25" decodes to the byte 0x25, so "100%25 done" becomes "100% done".
TEST(UpdateCheckTest, PercentInArticleConsumesTwoBytes) {
  // "100%" followed by "25" reads as the byte 0x25 ("%"); the text is not protected.
  Text page = Text(kArticleStart) + "100%25 done" + kArticleEnd;
  EXPECT_EQ(CleanUpdateNotes(page), "100% done");
  Text utf8 = Text(kArticleStart) + "%E6%9B%B4%E6%96%B0" + kArticleEnd;
  EXPECT_EQ(ToQString(CleanUpdateNotes(utf8)), QStringLiteral("更新"));
}

// The 404 body has no article markers, so it cleans to an empty result. After Stop the connection
// fails, which also gives an empty result.
TEST(UpdateCheckTest, FetchUpdateNotesReadsAndCleansThePage) {
  LoopbackServer server;
  server->Get("/blog/item/1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kArticleStart) +
                        "\"> <pre>43%E4%B8%A8lanzhoubox%E4%B8%A8http://h/f</pre> </div>    <div class=\"" + kArticleEnd,
                    "text/html");
  });
  const Text base = server.Url("");
  EXPECT_EQ(FetchUpdateNotes(base + "/blog/item/1"), G("43丨lanzhoubox丨http://h/f"));
  EXPECT_EQ(FetchUpdateNotes(base + "/blog/item/2"), "");  // 404 page without an article
  server.Stop();
  EXPECT_EQ(FetchUpdateNotes(base + "/blog/item/1"), "");  // nobody listening
}

// Fields are numbered from 1; a field 0 or one past the end reads as empty, and a fifth field is
// kept rather than dropped.
TEST(UpdateCheckTest, VersionRecordFields) {
  VersionRecord r = SplitVersionRecord(G("43丨new丨http://h/new丨c2lnbg==丨extra"));
  EXPECT_EQ(r.Field(1), "43");
  EXPECT_EQ(r.Field(2), "new");
  EXPECT_EQ(r.Field(3), "http://h/new");
  EXPECT_EQ(r.Field(4), "c2lnbg==");
  EXPECT_EQ(r.Field(6), "");
  EXPECT_EQ(r.Field(0), "");
  // The ASCII bar is not the separator.
  EXPECT_EQ(SplitVersionRecord("43|a|b").Field(2), "");
  EXPECT_TRUE(SplitVersionRecord("").fields.empty());
}

// Only the whole-number part is compared with kRunningBuild, which is 42 here. " 43 \r\n" trims to
// 43 (Newer), "42.9" counts as 42 (Same), and text or empty input counts as Older.
TEST(UpdateCheckTest, BuildComparedAsWholeNumbers) {
  struct Case {
    const char* record;
    BuildComparison expected;
  } cases[] = {{"43丨n丨a", BuildComparison::Newer}, {"42丨n丨a", BuildComparison::Same},
               {"41丨n丨a", BuildComparison::Older}, {" 43 \r\n丨n丨a", BuildComparison::Newer},
               {"x丨n丨a", BuildComparison::Older},  {"", BuildComparison::Older},
               {"42.9丨n", BuildComparison::Same}};
  for (const Case& c : cases) EXPECT_EQ(CompareBuilds(G(c.record), kRunningBuild), c.expected) << c.record;
}

// In mid, 512 KB in 5120 ms gives 100 KB/s, and 1536 KB left at that speed gives 15.36 s, shown as
// 15 s. In slow, 3725 KB left at 1 KB/s gives 3725 s, which is 1 h 2 m 5 s.
TEST(UpdateCheckTest, ProgressTexts) {
  DownloadProgressText first = FormatDownloadProgress(0, 0, 0);
  EXPECT_EQ(first.size, "0KB/0KB");
  EXPECT_FALSE(first.speedValid);
  EXPECT_EQ(ToQString(first.remaining), QStringLiteral("正在计算..."));
  EXPECT_EQ(first.percent, 0);

  DownloadProgressText mid = FormatDownloadProgress(2048 * 1024, 512 * 1024, 5120);
  EXPECT_EQ(mid.size, "512KB/2048KB");
  EXPECT_TRUE(mid.speedValid);
  EXPECT_EQ(mid.speed, "100KB/s");
  EXPECT_EQ(mid.percent, 25);
  EXPECT_EQ(ToQString(mid.elapsed), QStringLiteral("5秒"));
  EXPECT_EQ(ToQString(mid.remaining), QStringLiteral("0时0分15秒"));

  // 3725 s left at 1 KB/s.
  DownloadProgressText slow = FormatDownloadProgress(3726 * 1024, 1024, 1000);
  EXPECT_EQ(ToQString(slow.remaining), QStringLiteral("1时2分5秒"));
  EXPECT_EQ(slow.speed, "1KB/s");

  // Fractions: two decimals, halves upward; beyond 2 GiB the counters still hold.
  DownloadProgressText frac = FormatDownloadProgress(3'000'000'000LL, 1536 + 10, 3000);
  EXPECT_EQ(frac.size, "1.51KB/2929687.5KB");
  EXPECT_EQ(frac.speed, "0.5KB/s");
  // The percentage is cut off downward (99.99 gives 99), and more done than total is capped at
  // 100.
  EXPECT_EQ(FormatDownloadProgress(3'000'000'000LL, 2'999'999'999LL, 1000).percent, 99);
  EXPECT_EQ(FormatDownloadProgress(10, 20, 1000).percent, 100);
}

// Names with a slash, empty names, "." and names starting with ".." are refused, and so is
// "Temp.100", the name under which the installer keeps the previous program.
TEST(UpdateCheckTest, FileNameMustBeBare) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"lanzhoubox", true}, {"new-1.2", true}, {"", false},         {"a/b", false}, {"/bin/sh", false},
               {"..", false},        {"..x", false},    {"Temp.100", false}, {".", false}};
  for (const Case& c : cases) EXPECT_EQ(IsBareFileName(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace lz
