#include "text/LinkClassifier.h"

#include <gtest/gtest.h>

#include <string>

#include "text/Hex.h"
#include "text/Percent.h"

using namespace lz;

namespace {
const std::string kHex = "0123456789abcdef0123456789ABCDEF01234567";  // 40
const std::string kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";      // 32
}  // namespace

TEST(LinkClassifier, KindsOfTexts) {
  struct Case {
    std::string text;
    LinkKind kind;
    std::string hash = {};
    int file = -1;
  } cases[] = {
      {"http://a/b.mp4", LinkKind::Web},
      {"https://a/b.mp4", LinkKind::Web},
      {"http://a/1", LinkKind::Web},  // 11 bytes: the prefix decides first
      {"ftp://h/x.avi", LinkKind::Ftp},
      {"thunder://QUFodHRwOi8vYS9iWlo=", LinkKind::Thunder},
      {"ed2k://|file|a.avi|1|" + kHex.substr(0, 32) + "|/", LinkKind::Ed2k},
      {"magnet:?xt=urn:btih:" + kHex, LinkKind::Magnet, kHex},
      {"magnet:?dn=a&xt=urn:btih:" + kBase32 + "&tr=x", LinkKind::Magnet, kBase32},
      {"magnet:?xt=urn:btih:just some words", LinkKind::Magnet, ""},
      {"bt://" + kHex, LinkKind::Bt, kHex},
      {"bt://" + kHex + "/3", LinkKind::Bt, kHex, 3},
      {"bt://" + kHex + "/12/", LinkKind::Bt, kHex, 12},
      {"bt://" + kBase32, LinkKind::Bt, kBase32},
      {"bt://" + kHex + "/x", LinkKind::None},
      {"bt://" + kHex.substr(0, 39), LinkKind::None},
      {"xlpan://abc", LinkKind::Xlpan},
      {"qvod://123|abc|a.rmvb|", LinkKind::Qvod},
      {"bdhd://123|abc|a.rmvb|", LinkKind::Bdhd},
      {"abcdefghijk", LinkKind::PortalCode},
      {"Ab-_0123456", LinkKind::PortalCode},
      {"hello world", LinkKind::None},  // 11 bytes, but a sentence
      {kHex, LinkKind::InfoHash, kHex},
      {kBase32, LinkKind::InfoHash, kBase32},
      {kHex + "0123456789", LinkKind::None},  // 50 bytes: not cut to a hash
      {kHex.substr(0, 39) + "g", LinkKind::None},
      {"", LinkKind::None},
      {"unrelated clipboard text", LinkKind::None},
      {"just some words, not a link", LinkKind::None},
      {"BT播放列表……        ", LinkKind::None},
      {"在这里添加视频地址，支持http、ftp、ed2k、thunder、magnet开头的链接", LinkKind::None},
      {" http://a/b.mp4", LinkKind::None},  // a leading blank: no link
      {"HTTP://A/B.MP4", LinkKind::None},   // the box writes schemes in lower case
      {"/abc", LinkKind::None},
      {"thunderstorm", LinkKind::None},
      {"ip代理", LinkKind::None},
  };
  for (const auto& c : cases) {
    const ClassifiedLink got = ClassifyLink(c.text);
    EXPECT_EQ(LinkKindName(got.kind), std::string(LinkKindName(c.kind))) << c.text;
    EXPECT_EQ(got.link, c.text);
    EXPECT_EQ(got.parts.infoHash, c.hash) << c.text;
    EXPECT_EQ(got.parts.fileIndex, c.file) << c.text;
    EXPECT_EQ(got.IsLink(), c.kind != LinkKind::None) << c.text;
  }
}

TEST(LinkClassifier, AnyCaseSchemesForTheSite) {
  EXPECT_EQ(ClassifyLink("HTTPS://a/b", SchemeCase::Any).kind, LinkKind::Web);
  EXPECT_EQ(ClassifyLink("HTTPS://a/b", SchemeCase::Any).parts.scheme, "https");
  EXPECT_EQ(ClassifyLink("Magnet:?XT=urn:BTIH:" + kHex, SchemeCase::Any).parts.infoHash, kHex);
  EXPECT_EQ(ClassifyLink("BT://" + kHex + "/2", SchemeCase::Any).parts.fileIndex, 2);
  EXPECT_EQ(ClassifyLink("HTTPS://a/b").kind, LinkKind::None);
}

// Links as people copy them: line breaks, blanks, tabs and ideographic
// spaces around, the scheme in capitals. GBK text: U+3000 is A1 A1.
TEST(LinkClassifier, CopiedLinksAreTrimmedAndTheirSchemeCaseIgnored) {
  const std::string ideographic = "\xA1\xA1";
  const std::string zhong = "\xD6\xD0";  // 中
  struct Case {
    std::string text;
    LinkKind kind;
    std::string link;
  } cases[] = {
      {"http://a/b.mp4\n", LinkKind::Web, "http://a/b.mp4"},
      {"http://a/b.mp4\r\n", LinkKind::Web, "http://a/b.mp4"},
      {"  http://a/b.mp4  ", LinkKind::Web, "http://a/b.mp4"},
      {"\t" + ideographic + "http://a/b.mp4" + ideographic + "\r\n", LinkKind::Web, "http://a/b.mp4"},
      {"HTTP://A/B.MP4", LinkKind::Web, "http://A/B.MP4"},
      {"Magnet:?xt=urn:btih:" + kHex + "\n", LinkKind::Magnet, "magnet:?xt=urn:btih:" + kHex},
      {"ED2K://|file|a.avi|1|" + kHex.substr(0, 32) + "|/", LinkKind::Ed2k,
       "ed2k://|file|a.avi|1|" + kHex.substr(0, 32) + "|/"},
      {" http://a/my film.mp4 ", LinkKind::Web, "http://a/my film.mp4"},  // the inner blank stays
      {"http://a/" + zhong + "\n", LinkKind::Web, "http://a/" + zhong},
      // A1 A1 that is the second half of one character and the first of
      // another is no ideographic space.
      {"http://a/\xB0\xA1\xA1\xA2", LinkKind::Web, "http://a/\xB0\xA1\xA1\xA2"},
      {" " + kHex + "\n", LinkKind::InfoHash, kHex},
      {"\r\n", LinkKind::None, ""},
      {"hello world", LinkKind::None, "hello world"},
  };
  for (const auto& c : cases) {
    const ClassifiedLink got = ClassifyCopiedLink(c.text);
    EXPECT_EQ(LinkKindName(got.kind), std::string(LinkKindName(c.kind))) << c.text;
    EXPECT_EQ(got.link, c.link) << c.text;
  }
  EXPECT_EQ(TrimLinkSpace("a" + ideographic), "a");
  EXPECT_EQ(TrimLinkSpace(ideographic + ideographic), "");
}

TEST(TextHelpers, HexAndPercentRoundTrip) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexText("\x01\xAB"), "01ab");
  EXPECT_EQ(HexText("\x01\xAB", true), "01AB");

  struct Case {
    const char* encoded;
    const char* decoded;
  } decodes[] = {
      {"a%20b", "a b"}, {"%41%4a%4A", "AJJ"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz%41", "%zzA"}, {"a+b", "a+b"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
  };
  for (const auto& c : decodes) EXPECT_EQ(PercentDecode(c.encoded), c.decoded) << c.encoded;

  const std::string all = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s += char(b);
    return s;
  }();
  EXPECT_EQ(PercentDecode(PercentEncode(all)), all);
  EXPECT_EQ(PercentEncode("a b/c~", "/~"), "a%20b/c~");
  EXPECT_EQ(PercentEncode("\xE4"), "%E4");
}
