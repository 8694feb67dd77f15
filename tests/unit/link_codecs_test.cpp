#include "playback/LinkCodecs.h"

#include <gtest/gtest.h>

#include <string>

using namespace lz;
using namespace std::string_literals;

TEST(LinkCodecs, EncodeBase64PadsByRemainder) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {"\xD6\xD0\xCE\xC4", "1tDOxA=="},  // 中文 in GBK: the link's double-byte form is encoded
      {"\xFF\xFF\xFF", "////"},
      {"\xFB\xEF", "++8="},
      {"\0\0\0\0"s, "AAAAAA=="},
      {"http://h/a.mkv", "aHR0cDovL2gvYS5ta3Y="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeBase64(c.in), c.want) << c.in;
}

TEST(LinkCodecs, DecodeEd2kTitleReadsWholeHexRuns) {
  const Text zhong = "\xD6\xD0";  // 中
  const Text wen = "\xCE\xC4";    // 文
  struct Case {
    const char* link;
    Text want;
  } cases[] = {
      // The leading "ed2" run gives 0xD2, which is no valid UTF-8 lead here: "?".
      // The extension after the last escape is dropped.
      {"ed2k://|file|%E4%B8%AD%E6%96%87.mkv|123|0123456789abcdef|/", "?" + zhong + wen},
      {"ed2k://|file|movie.avi|1|h|/", "?"},
      {"%41%42", "AB"},
      {"%e4%b8%ad", zhong},
      // An escape followed by more hex characters takes the low byte of the run.
      {"%E4%B8%20AD", zhong},
      {"%4120", " "},
      // A single digit is its own value; a piece without a leading digit adds nothing.
      {"%7%41", "\x07" "A"},
      {"%zz%41%%42", "AB"},
      {"", ""},
      // A zero byte ends the title.
      {"%41%00%42", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeEd2kTitle(c.link), c.want) << c.link;
}
