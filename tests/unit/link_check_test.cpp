// Addresses from pages and bulletins: only absolute http and https
// addresses with a host and no user information may be opened.
#include "web/LinkCheck.h"

#include <gtest/gtest.h>

using namespace lz;

TEST(LinkCheck, OnlyPlainWebAddressesPass) {
  struct Case {
    const char* address;
    bool openable;
  } cases[] = {
      {"http://127.0.0.1:8620/frank.php?vod=aHR0cDovL2gvYS5tcDQ=", true},
      {"https://example.test/p?v=", true},
      {"HTTP://Example.test", true},
      {"http://[::1]:8620/index.php?u=ftp://user:pw@host/x.avi#frag", true},  // "@" only in the query
      {"http://127.0.0.1:9/a b?x=\"1\"&y='2'", true},
      {"http://例子.测试/视频", true},
      // Script, data, local files and other schemes.
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)//http://x/", false},
      {" javascript:alert(1)", false},
      {"java\nscript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"file:///etc/passwd", false},
      {"vbscript:msgbox(1)", false},
      {"ftp://host/x.avi", false},
      {"about:blank", false},
      {"blob:http://h/x", false},
      // Not absolute, no host.
      {"", false},
      {"/frank.php", false},
      {"aHR0cDovL2gvYS5tcDQ=", false},
      {"http://", false},
      {"http:///path", false},
      {"http:/host/x", false},
      {"//host/x", false},
      // Credentials tricks and hosts the browser reads differently.
      {"http://127.0.0.1:8620@evil.test/", false},
      {"http://user:pw@host/", false},
      {"http://evil.test\\@127.0.0.1/", false},
      {"http://127.0.0.1%40evil.test/", false},
      {"http://host/x\n", false},
      {"http://ho st/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOpenableWebAddress(QString::fromUtf8(c.address)), c.openable) << c.address;
    EXPECT_EQ(IsOpenableWebAddress(FromQString(QString::fromUtf8(c.address))), c.openable) << c.address;
  }
}

TEST(LinkCheck, TheRefusalSaysWhatWasRefusedInShort) {
  const QString text = RefusedAddressText(QStringLiteral("javascript:alert(1)"));
  EXPECT_TRUE(text.contains(QStringLiteral("拒绝"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("javascript:alert(1)")));
  EXPECT_LT(RefusedAddressText(QString(5000, u'a')).size(), 400);
}
