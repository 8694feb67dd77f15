#include "web/Endpoints.h"
#include "web/GbkText.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lz;

TEST(GbkText, FindIsOneBasedAndMinusOneWhenAbsent) {
  struct Case {
    const char* s;
    const char* what;
    int start;
    int want;
  } cases[] = {
      {"magnet:?xt=urn", "magnet:?xt", 1, 1},
      {"abcabc", "abc", 2, 4},
      {"abcabc", "abc", 5, -1},
      {"abc", "", 1, -1},
      {"", "a", 1, -1},
      {"abc", "c", 0, 3},
      {"abc", "abcd", 1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.s, c.what, c.start), c.want) << c.s << " / " << c.what;
}

TEST(GbkText, FindNoCaseFoldsAsciiOnly) {
  EXPECT_EQ(FindNoCase("X-Accept: a\r\nReferer: b", "referer:"), 14);
  EXPECT_EQ(FindNoCase("HTTP://a", "http://"), 1);
  // Bytes outside ASCII compare exactly: 0xD6 0xD0 is not folded.
  EXPECT_EQ(FindNoCase("\xD6\xD0", "\xF6\xF0"), -1);
}

TEST(GbkText, LeftRightMidSplitReplace) {
  EXPECT_EQ(Left("abcdef", 3), "abc");
  EXPECT_EQ(Left("ab", 40), "ab");
  EXPECT_EQ(Left("ab", 0), "");
  EXPECT_EQ(Right("abcdef", 2), "ef");
  EXPECT_EQ(Mid("abcdef", 3, 2), "cd");
  EXPECT_EQ(Mid("abcdef", 3), "cdef");
  EXPECT_EQ(Mid("abc", 9), "");
  EXPECT_EQ(Split("a/b//c", "/"), (std::vector<Text>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("abc", "/"), (std::vector<Text>{"abc"}));
  EXPECT_TRUE(Split("", "/").empty());
  EXPECT_EQ(Split("a/", "/"), (std::vector<Text>{"a", ""}));
  EXPECT_EQ(ReplaceAll("aXbXc", "X", "YY"), "aYYbYYc");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "a"), "aa");
}

TEST(GbkText, QStringBoundaryRoundTripsGbk) {
  const Text zhongwen = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  EXPECT_EQ(ToQString(zhongwen), QStringLiteral("中文"));
  EXPECT_EQ(FromQString(QStringLiteral("中文")), zhongwen);
  EXPECT_EQ(FromQString(QStringLiteral("澜舟影视盒-v4.2")), Text("\xC0\xBD\xD6\xDB\xD3\xB0\xCA\xD3\xBA\xD0-v4.2"));
  EXPECT_EQ(ToQString(""), QString());
  // Bytes that are no character, 0x80 and 0xFF as code page 936 reads them.
  EXPECT_EQ(ToQString("\xD6\x30\x80\xFF\xD6"), QStringLiteral("\uFFFD0€\uF8F5\uFFFD"));
  // Characters GBK lacks become "?", a lone surrogate too; invisible format
  // characters are left out.
  EXPECT_EQ(FromQString(QStringLiteral("a\u2028b\u200Bc\U0001F3AC")), Text("a?bc?"));
  EXPECT_EQ(FromQString(QString(QChar(0xDC00)) + QString(QChar(0xD800)) + QStringLiteral("x")), Text("??x"));
}

TEST(GbkText, ClipboardTextKeepsCharactersOutsideGbkAsUtf8Escapes) {
  struct Case {
    QString text;
    Text gbk;
  } cases[] = {
      {QStringLiteral("http://v.test/中文.mp4"), "http://v.test/\xD6\xD0\xCE\xC4.mp4"},
      {QStringLiteral("http://v.test/a\u2028b"), "http://v.test/a%E2%80%A8b"},
      {QStringLiteral("magnet:?xt=urn:btih:x&dn=\U0001F3AC%41"), "magnet:?xt=urn:btih:x&dn=%F0%9F%8E%AC%41"},
      {QStringLiteral("\uD55C\u4E2D"), "%ED%95%9C\xD6\xD0"},  // 한 has no GBK code, 中 has
      {QString(QChar(0xD800)) + QStringLiteral("x"), "%EF%BF%BDx"},  // a lone surrogate
      {QString(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromQStringKeepingLinks(c.text), c.gbk) << c.text.toStdString();
    // What arrives in the box reads back as the same text everywhere.
    EXPECT_EQ(FromQString(ToQString(c.gbk)), c.gbk);
  }
  // Many characters outside GBK in a row: no overflow, nothing lost.
  const QString emoji = QStringLiteral("\U0001F3AC").repeated(5000);
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "%F0%9F%8E%AC";
  EXPECT_EQ(FromQStringKeepingLinks(emoji), expected);
}

TEST(Endpoints, DefaultsAndOverride) {
  unsetenv("LANZHOUBOX_CLOUDPLAYHOST");
  EXPECT_EQ(EndpointBase(Endpoint::CloudPlayHost), kDefaultSiteBase);
  setenv("LANZHOUBOX_CLOUDPLAYHOST", "http://127.0.0.1:9/", 1);
  EXPECT_EQ(EndpointBase(Endpoint::CloudPlayHost), "http://127.0.0.1:9");
  unsetenv("LANZHOUBOX_CLOUDPLAYHOST");
  // The portal and the cloud disk share the site's host under their own
  // folders, so that "/" stays the site's home page.
  unsetenv("LANZHOUBOX_PORTALHOST");
  unsetenv("LANZHOUBOX_CLOUDDISKHOST");
  EXPECT_EQ(EndpointBase(Endpoint::PortalHost), std::string(kDefaultSiteBase) + "/portal");
  EXPECT_EQ(EndpointBase(Endpoint::CloudDiskHost), std::string(kDefaultSiteBase) + "/pan");
}
