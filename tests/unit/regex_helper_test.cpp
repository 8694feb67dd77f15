/*
 * Checks RegexHelper, which matches a pattern against GBK-encoded Text in Create and then answers
 * queries about the stored match list. Match and group indices start at 1. Out-of-range queries
 * give empty text, and SubMatchText also sets the position to -1. Positions are byte offsets into
 * the stored GBK bytes, while the pattern sees decoded characters. Further tests cover the option
 * flags, rejected patterns, replacement syntax, the limits that end runaway backtracking, and a 50
 * MB input.
 */
#include "web/RegexHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lz;

namespace {
// Raw GBK bytes, so the patterns and texts below are GBK rather than UTF-8, the same encoding the
// positions are counted in.
const Text kCaiHong = "\xB2\xCA\xBA\xE7";  // 彩虹
// The lazy (.*?) stops at the first </p> after the prefix. Because '.' does not cross '\n', a
// paragraph closed on the next line gives no match, but a lone '\r' is taken.
const Text kRainbowPattern = "<p>" + kCaiHong + "(.*?)</p>";
const Text kProductV = "\xC0\xBD\xD6\xDB\xD3\xB0\xCA\xD3\xBA\xD0v";  // 澜舟影视盒v
const Text kStartV = "\xC0\xBD\xD6\xDB\xBF\xAA\xCA\xBCv";            // 澜舟开始v
// The pattern holds literal CRLF pairs, so the product line must be followed at once by the start
// line, with CRLF line ends. LF-only text, or any other following line, gives 0 matches.
const Text kVersionPattern = "<p>" + kProductV + "(.*?)</p>\r\n<p>" + kStartV + "1.1 </p>\r\n";
// Raw string literals keep the attribute quotes unescaped; group 1 is the value attribute.
const Text kRandomPattern = R"re(<input type="text" name="u" size="70" value="(.*?)">)re";
// Five groups per row: 1 the row number, 2 the title link's query, 3 the title attribute, 4 the
// link text, and 5 the download link's query up to its closing quote, e.g. "?id=3&dl=1". The
// "\r\n" pieces between the raw strings require CRLF between the cells.
const Text kRowPattern = R"re(<td height="30" width="30" align="center">(.*?)</td>)re"
                         "\r\n"
                         R"re(<td width="" align="left"><a href="frank.php(.*?)" title="(.*?)">(.*?)</a></td>)re"
                         "\r\n"
                         R"re(<td width="80" align="center"><a href="frank.php(.*?)" )re";

// Builds one table row in the layout kRowPattern expects, with CRLF after each line. With upper
// set it writes TD and A, so the row also checks that matching ignores case by default. The query
// appears twice, the second time with "&dl=1" appended.
Text Row(int n, const Text& query, const Text& title, bool upper = false) {
  Text td = upper ? "TD" : "td";
  Text a = upper ? "A" : "a";
  return "<tr>\r\n<" + td + " height=\"30\" width=\"30\" align=\"center\">" + std::to_string(n) + "</" + td +
         ">\r\n<" + td + " width=\"\" align=\"left\"><" + a + " href=\"frank.php" + query + "\" title=\"" + title +
         "\">" + title + "</" + a + "></" + td + ">\r\n<" + td + " width=\"80\" align=\"center\"><" + a +
         " href=\"frank.php" + query + "&dl=1\" >down</" + a + "></" + td + ">\r\n</tr>\r\n";
}
}  // namespace

TEST(RegexHelper, BulletinPatterns) {
  // Each case gives the expected match count and group 1 of the first match, or "" when nothing
  // matched. Create runs with its default options, shown elsewhere to be case ignored, multiline
  // and global.
  struct Case {
    const char* name;
    Text pattern;
    Text text;
    int count;
    Text group1;
  } cases[] = {
      {"twice", kRainbowPattern, "<p>" + kCaiHong + "abc</p>\r\nx<p>" + kCaiHong + "abc</p>", 2, "abc"},
      {"upper-case tags", kRainbowPattern, "<P>" + kCaiHong + "abc</P>", 1, "abc"},
      {"closing on next line", kRainbowPattern, "<p>" + kCaiHong + "ab\nc</p>", 0, ""},
      {"CR is an ordinary character", kRainbowPattern, "<p>" + kCaiHong + "a\rb</p>", 1, "a\rb"},
      {"lazy group stops at the first close", kRainbowPattern, "<p>" + kCaiHong + "x</p>y</p>", 1, "x"},
      {"version with follower", kVersionPattern,
       "<html>\r\n<p>" + kProductV + "4.3</p>\r\n<p>" + kStartV + "1.1 </p>\r\n</html>", 1, "4.3"},
      {"version without follower", kVersionPattern, "<p>" + kProductV + "4.3</p>\r\n<p>other</p>\r\n", 0, ""},
      {"version with LF only", kVersionPattern, "<p>" + kProductV + "4.3</p>\n<p>" + kStartV + "1.1 </p>\n", 0,
       ""},
      {"random page", kRandomPattern,
       "<form><input type=\"text\" name=\"u\" size=\"70\" value=\"ed2k://|file|a.mkv|1|h|/\"></form>", 1,
       "ed2k://|file|a.mkv|1|h|/"},
  };
  for (const auto& c : cases) {
    // A fresh helper per case, so no result carries over from the previous one.
    RegexHelper re;
    // Create returns true for every pattern that compiles, even when nothing matches.
    EXPECT_TRUE(re.Create(c.pattern, c.text)) << c.name;
    EXPECT_EQ(re.MatchCount(), c.count) << c.name;
    EXPECT_EQ(re.SubMatchText(1, 1), c.group1) << c.name;
    // GetPattern returns the pattern exactly as passed to Create.
    EXPECT_EQ(re.GetPattern(), c.pattern) << c.name;
  }
}

TEST(RegexHelper, VideoListRows) {
  const Text title2 = "\xCA\xD3\xC6\xB5 2";  // 视频 2
  // Row 2 has upper-case tags, a GBK title and a percent-escaped query; the three rows give three
  // matches.
  Text page = "<html><table>\r\n" + Row(1, "?id=1&t=a", "First") + Row(2, "?id=2&t=%E4", title2, true) +
              Row(3, "?id=3", "ABC") + "</table></html>";
  RegexHelper re;
  ASSERT_TRUE(re.Create(kRowPattern, page));
  ASSERT_EQ(re.MatchCount(), 3);
  // GroupCount is the number of capture groups in kRowPattern.
  EXPECT_EQ(re.GroupCount(), 5);
  EXPECT_EQ(re.SubMatchText(1, 4), "First");
  EXPECT_EQ(re.SubMatchText(2, 4), title2);
  EXPECT_EQ(re.SubMatchText(3, 4), "ABC");
  EXPECT_EQ(re.SubMatchText(2, 2), "?id=2&t=%E4");
  EXPECT_EQ(re.SubMatchText(3, 5), "?id=3&dl=1");
  // Positions are byte offsets into the GBK text, after the double-byte title.
  int pos = -2;
  Text third = re.SubMatchText(3, 1, &pos);
  EXPECT_EQ(third, "3");
  // Reading one byte of page at pos gives the captured "3", so pos is a byte offset into page.
  EXPECT_EQ(page.substr(size_t(pos), 1), "3");
  EXPECT_GT(pos, int(page.find(title2)));
  // Copies share the matches; a new Create on the original leaves them alone.
  RegexHelper copy = re;
  ASSERT_TRUE(re.Create(kRowPattern, "no rows"));
  EXPECT_EQ(re.MatchCount(), 0);
  // GroupCount is 0 here although the pattern has five groups: it follows the stored matches, not
  // the pattern.
  EXPECT_EQ(re.GroupCount(), 0);
  EXPECT_EQ(copy.MatchCount(), 3);
  EXPECT_EQ(copy.SubMatchText(2, 4), title2);
  // Assignment replaces the copy's matches with the original's current, empty list.
  copy = re;
  EXPECT_EQ(copy.MatchCount(), 0);
}

TEST(RegexHelper, OutOfRangeGivesEmptyAndZero) {
  // A helper before any Create has an empty pattern and no matches, and Replace has no text to
  // work on, so it returns "".
  RegexHelper fresh;
  EXPECT_EQ(fresh.GetPattern(), "");
  EXPECT_EQ(fresh.MatchCount(), 0);
  EXPECT_EQ(fresh.GroupCount(), 0);
  EXPECT_EQ(fresh.MatchText(1), "");
  EXPECT_EQ(fresh.Replace("x"), "");

  RegexHelper re;
  // "abc abc" gives two matches. The optional (d) never takes part but still counts, so GroupCount
  // is 4.
  ASSERT_TRUE(re.Create("(a)(b)(c)(d)?", "abc abc"));
  EXPECT_EQ(re.MatchCount(), 2);
  EXPECT_EQ(re.GroupCount(), 4);
  // pos starts at 7, so each call below must reset it to -1 itself.
  int pos = 7;
  struct Case {
    int i, g;
  } outside[] = {{3, 1}, {0, 1}, {-1, 1}, {1, 5}, {1, 0}, {1, -1}, {2, 4}};
  for (const auto& c : outside) {
    EXPECT_EQ(re.SubMatchText(c.i, c.g, &pos), "") << c.i << "," << c.g;
    EXPECT_EQ(pos, -1);
  }
  EXPECT_EQ(re.MatchText(0), "");
  EXPECT_EQ(re.MatchText(3), "");
  // The second "abc" starts after "abc ", at byte 4.
  EXPECT_EQ(re.MatchText(2, &pos), "abc");
  EXPECT_EQ(pos, 4);
}

TEST(RegexHelper, InvalidPatternFails) {
  // None of these compile: an unclosed group, an unmatched ')', a reversed range, a leading
  // quantifier, an unfinished named group.
  for (const Text& pattern : {Text("<p>(.*?</p>"), Text("a)"), Text("[z-a]"), Text("*a"), Text("(?<n")}) {
    RegexHelper re;
    // A valid Create comes first, so the checks show that a failed Create drops the earlier match.
    ASSERT_TRUE(re.Create("a", "a"));
    EXPECT_FALSE(re.Create(pattern, "<p>a</p> a")) << pattern;
    EXPECT_EQ(re.MatchCount(), 0);
    EXPECT_EQ(re.GroupCount(), 0);
    EXPECT_EQ(re.MatchText(1), "");
    // The rejected pattern is still stored and returned.
    EXPECT_EQ(re.GetPattern(), pattern);
  }
}

TEST(RegexHelper, Options) {
  struct Case {
    // In "empty matches step one character", x* on three bytes gives three empty matches, at 0, 1
    // and 3. After an empty match the search moves on by a whole character, so the double-byte
    // character at 1 yields no match at byte 2. In "single-line $", the text ends in '\n', which
    // '.' does not match, so no character stands right before the end.
    const char* name;
    Text pattern, text;
    // Create's trailing flags in its order: case sensitivity, whether ^ and $ also match at line
    // breaks, and whether all matches are listed or only the first.
    bool caseSensitive, multiline, global;
    int count;
    Text first;
  } cases[] = {
      {"case ignored by default", "abc", "xABCx", false, true, true, 1, "ABC"},
      {"case-sensitive", "abc", "xABCx abc", true, true, true, 1, "abc"},
      {"multiline ^", "^b.", "a1\nb2\nb3", false, true, true, 2, "b2"},
      {"single-line ^", "^b.", "a1\nb2\nb3", false, false, true, 0, ""},
      {"multiline $", ".$", "a1\nb2", false, true, true, 2, "1"},
      {"single-line $ only at the very end", ".$", "a1\nb2\n", false, false, true, 0, ""},
      {"not global", "b.", "b1 b2 b3", false, true, false, 1, "b1"},
      {"characters, not bytes", "^.$", "\xD6\xD0", false, true, true, 1, "\xD6\xD0"},
      {"non-ASCII case folding", "\xA6\xA1", "\xA6\xC1", false, true, true, 1, "\xA6\xC1"},  // Α / α
      {"empty matches step one character", "x*", "a\xD6\xD0", false, true, true, 3, ""},
      {"ECMAScript \\u escape", "\\u4e2d", "a\xD6\xD0", false, true, true, 1, "\xD6\xD0"},
  };
  for (const auto& c : cases) {
    RegexHelper re;
    ASSERT_TRUE(re.Create(c.pattern, c.text, c.caseSensitive, c.multiline, c.global)) << c.name;
    EXPECT_EQ(re.MatchCount(), c.count) << c.name;
    // MatchText(1) is the first match, or "" when there is none.
    EXPECT_EQ(re.MatchText(1), c.first) << c.name;
  }
}

TEST(RegexHelper, PositionsCountGbkBytes) {
  // Two double-byte characters fill bytes 0..3, "ab" is at 4, one more character at 6..7, and "ab"
  // at 8. So match 2's group 1, "b", is at 9.
  const Text text = "\xD6\xD0\xCE\xC4" "ab\xD6\xD0" "ab";  // 中文ab中ab
  RegexHelper re;
  ASSERT_TRUE(re.Create("a(b)", text));
  ASSERT_EQ(re.MatchCount(), 2);
  int pos = -2;
  EXPECT_EQ(re.MatchText(1, &pos), "ab");
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(re.MatchText(2, &pos), "ab");
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(re.SubMatchText(2, 1, &pos), "b");
  EXPECT_EQ(pos, 9);
  // A group captured twice in one match is reported where it really is.
  ASSERT_TRUE(re.Create("(a)\xD6\xD0(a)", "a\xD6\xD0" "a"));
  // 'a' is at 0 and the double-byte character at 1 and 2, so group 2's 'a' is at byte 3.
  EXPECT_EQ(re.SubMatchText(1, 2, &pos), "a");
  EXPECT_EQ(pos, 3);
  // A group that did not take part: empty text, position -1.
  ASSERT_TRUE(re.Create("(x)?a", "\xD6\xD0" "a"));
  EXPECT_EQ(re.SubMatchText(1, 1, &pos), "");
  EXPECT_EQ(pos, -1);
  // Invalid GBK bytes are single characters; offsets stay on the stored bytes.
  ASSERT_TRUE(re.Create("b", "\x81" "a\xFF" "b"));
  // Bytes 0x81, 'a', 0xFF, 'b': the stray bytes each count as one character, and the match is
  // reported at byte 3 of the stored text.
  EXPECT_EQ(re.MatchText(1, &pos), "b");
  EXPECT_EQ(pos, 3);
}

TEST(RegexHelper, PositionsStayExactOverLongMixedTexts) {
  // Characters of every kind the decoder makes: ASCII, double-byte ones that
  // become 2- and 3-byte UTF-8, lone bytes (euro, 0xFF, a lead without a
  // trail), over thousands of bytes; "X" marks known positions.
  struct Piece {
    Text bytes;
    int lastChar;  // offset of the piece's last character within it
  };
  // lastChar 0 marks pieces read as one character, and 10 the last letter of the ASCII run. It is
  // 1 for the lead byte followed by 0x7F, which is read as two characters.
  const Piece pieces[] = {{"a", 0}, {"\xD6\xD0", 0}, {"\xA1\xA4", 0}, {"\x80", 0},
                          {"\xFF", 0}, {"\x81\x7F", 1}, {"abcdefghijk", 10}};
  Text text;
  std::vector<int> xAt, beforeX;
  // A fixed seed with a linear congruential step makes the text the same on every run.
  unsigned seed = 7;
  int last = -1;
  for (int i = 0; i < 6000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The bits from 16 up pick one of the seven pieces.
    const Piece& p = pieces[(seed >> 16) % 7];
    // The byte offset of the piece's last character, the one a following "X" sees through the
    // look-behind.
    last = int(text.size()) + p.lastChar;
    text += p.bytes;
    // About one step in five appends an "X", noting its offset and that of the character before
    // it. Over 6000 steps this gives well over the 500 checked below.
    if ((seed >> 8) % 5 == 0) {
      beforeX.push_back(last);
      xAt.push_back(int(text.size()));
      last = int(text.size());
      text += "X";
    }
  }
  ASSERT_GT(xAt.size(), 500u);
  RegexHelper re;
  // A capture inside a look-behind lies before the match itself.
  ASSERT_TRUE(re.Create("(?<=(.))X", text, true));
  ASSERT_EQ(re.MatchCount(), int(xAt.size()));
  for (size_t i = 0; i < xAt.size(); ++i) {
    int pos = -2, groupPos = -2;
    EXPECT_EQ(re.MatchText(int(i) + 1, &pos), "X");
    EXPECT_EQ(pos, xAt[i]) << "match " << i;
    // groupPos must equal the first byte of that character, even after thousands of characters of
    // mixed width.
    re.SubMatchText(int(i) + 1, 1, &groupPos);
    EXPECT_EQ(groupPos, beforeX[i]) << "match " << i;
  }
}

// Replacements follow ECMAScript rules: $1 and $2 are groups, $& the match, $` the text before it,
// $' the text after it, and $$ a dollar. $9 with no such group, and a trailing $, stay literal.
// "x*" on "ab" matches empty at 0, 1 and 2, giving "-a-b-". Without the global flag only the first
// "o" changes.
TEST(RegexHelper, Replace) {
  struct Case {
    Text pattern, text, replacement;
    bool global;
    Text want;
  } cases[] = {
      {"o", "foo boo", "0", true, "f00 b00"},
      {"o", "foo boo", "0", false, "f0o boo"},
      {"(\\w+) (\\w+)", "ab cd", "$2 $1", true, "cd ab"},
      {"b", "abc", "[$&$`$'$$]", true, "a[bac$]c"},
      {"b", "abc", "$9$", true, "a$9$c"},
      {"x*", "ab", "-", true, "-a-b-"},
      {"\xD6\xD0", "a\xD6\xD0" "b", "\xCE\xC4", true, "a\xCE\xC4" "b"},
      {"z", "abc", "-", true, "abc"},
  };
  for (const auto& c : cases) {
    RegexHelper re;
    // Case ignored, multiline, and the case's own global flag.
    ASSERT_TRUE(re.Create(c.pattern, c.text, false, true, c.global));
    EXPECT_EQ(re.Replace(c.replacement), c.want) << c.pattern << " / " << c.replacement;
  }
}

TEST(RegexHelper, RunawayPatternEndsTheListWithoutHanging) {
  // Two quick matches, then a run on which nested quantifiers backtrack
  // exponentially: the limit ends the list there, the third "ok" is lost.
  Text text = "ok ok " + Text(40, 'b') + "d ok";
  RegexHelper re;
  ASSERT_TRUE(re.Create("ok|(b+)+c", text));
  // Create still returns true; only the matches found before the limit remain.
  EXPECT_EQ(re.MatchCount(), 2);
  EXPECT_EQ(re.MatchText(2), "ok");
  // There is no "y" in 5000 x's, so every attempt backtracks until the limit ends the run with no
  // match.
  ASSERT_TRUE(re.Create("(x+x+)+y", Text(5000, 'x')));
  EXPECT_EQ(re.MatchCount(), 0);
}

TEST(RegexHelper, ManyCostlyStartPositionsStillEnd) {
  // Each start position stays under the per-position limit, but together
  // they would run for minutes: the run is cut off and the list stays empty.
  Text text;
  // Each block is 20 a's then "X", so every start inside a run tries the nested quantifier and
  // fails at "X". The final "c" follows an "X", not a run of a's, so nothing can match.
  for (int i = 0; i < 1000; ++i) text += Text(20, 'a') + "X";
  text += "c";
  RegexHelper re;
  ASSERT_TRUE(re.Create("(?:a+)+c", text));
  // The cut-off leaves the list empty, yet Create succeeds and the pattern is kept.
  EXPECT_EQ(re.MatchCount(), 0);
  EXPECT_EQ(re.GetPattern(), "(?:a+)+c");
}

TEST(RegexHelper, LargeText) {
  // 50 MB of list rows without line breaks inside "(.*?)" groups.
  Text line = "<p>" + kCaiHong + "row</p>\r\n";
  Text text;
  // Reserving 50 MiB (50u << 20 bytes) up front avoids repeated reallocation while the loop
  // appends rows.
  text.reserve(50u << 20);
  while (text.size() < (50u << 20)) text += line;
  text += "<p>" + kCaiHong + "last</p>";
  RegexHelper re;
  // Not global, so the search stops after the first row.
  ASSERT_TRUE(re.Create(kRainbowPattern, text, false, true, false));
  EXPECT_EQ(re.MatchCount(), 1);
  ASSERT_TRUE(re.Create("<p>" + kCaiHong + "last</p>", text));
  EXPECT_EQ(re.MatchCount(), 1);
  int pos = 0;
  re.MatchText(1, &pos);
  // The only match starts at the byte offset of the last "<p>", the final paragraph.
  EXPECT_EQ(pos, int(text.rfind("<p>")));
  // One group spanning the whole text stays one match.
  ASSERT_TRUE(re.Create("^<p>[^\\n]*", text));
  EXPECT_EQ(re.MatchCount() > 1000, true);
}
