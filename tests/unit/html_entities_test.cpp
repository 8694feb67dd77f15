// Character references in links and texts read from page sources.
#include <gtest/gtest.h>

#include <QString>

#include "web/HtmlEntities.h"

namespace lz {
namespace {

TEST(HtmlEntities, DecodesReferencesAndLeavesEverythingElse) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // The random page's link as the site writes it.
      {"magnet:?xt=urn:btih:abc&amp;dn=demo.webm&amp;x.pe=127.0.0.1:6881",
       "magnet:?xt=urn:btih:abc&dn=demo.webm&x.pe=127.0.0.1:6881"},
      {"&lt;&gt;&quot;&apos;&#39;&#x26;&#X3c;&#38;", "<>\"''&<&"},
      // Decoded once: "&amp;amp;" is the text "&amp;".
      {"a&amp;amp;b", "a&amp;b"},
      // Not references: a bare "&", no ";", unknown names, bad numbers.
      {"http://h/p?a=1&b=2", "http://h/p?a=1&b=2"},
      {"&amp", "&amp"},
      {"&ampx=1;", "&ampx=1;"},
      {"&copy;&bogus;", "&copy;&bogus;"},
      {"&#;&#x;&#0;&#xD800;&#x110000;&#12a;&#99999999;", "&#;&#x;&#0;&#xD800;&#x110000;&#12a;&#99999999;"},
      {"&", "&"},
      {"&&amp;;", "&&;"},
      {"", ""},
      // A ";" far away is not the end of a reference.
      {"&a=1&b=2;", "&a=1&b=2;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeHtmlEntities(c.in), c.out);
  }
}

TEST(HtmlEntities, NonAsciiReferencesBecomeGbkOrPercentEncodedUtf8) {
  // GBK text around references is kept byte for byte.
  const Text gbk = FromQString(QStringLiteral("电影"));
  EXPECT_EQ(DecodeHtmlEntities(gbk + "&amp;" + gbk), gbk + "&" + gbk);
  // A character GBK has: its GBK bytes; one it lacks: UTF-8, percent-encoded.
  EXPECT_EQ(DecodeHtmlEntities("&#30005;&#x5F71;"), gbk);
  EXPECT_EQ(DecodeHtmlEntities("x&#x1F600;y"), "x%F0%9F%98%80y");
  EXPECT_EQ(DecodeHtmlEntities("a&nbsp;b"), "a%C2%A0b");
}

}  // namespace
}  // namespace lz
