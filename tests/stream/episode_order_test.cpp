// The play order of a torrent's files: names as releases have them.
#include <gtest/gtest.h>

#include "text/EpisodeOrder.h"

namespace lz {
namespace {

// Each case gives what EpisodeKeyOf must read from one path; -1 stands for a number the name
// doesn't give, as with the movie whose only digits are a year, a resolution and audio channels.
// Folder names count as well: "Season 2", "第2季" and "第三季" supply the season, and "Extras",
// "Sample", ".sample" and "花絮" mark a file as an extra even when it carries episode numbers.
TEST(EpisodeOrder, NumbersReadFromReleaseNames) {
  struct Case {
    const char* path;
    int season, episode;
    bool extra;
  };
  const Case cases[] = {
      {"Show.S01E02.1080p.WEB-DL.x264.mkv", 1, 2, false},
      {"show.s2.e10.mkv", 2, 10, false},
      {"Show.S01E01E02.720p.mkv", 1, 1, false},
      {"Show.2x05.HDTV.mkv", 2, 5, false},
      {"[字幕组] 某剧 第03集 [1080p].mp4", -1, 3, false},
      {"某剧 第 12 话.mp4", -1, 12, false},
      {"电影/第一集.mkv", -1, 1, false},
      {"第十集.mkv", -1, 10, false},
      {"第二十三集.mkv", -1, 23, false},
      {"第三季/第十二話.mkv", 3, 12, false},
      {"EP10.mkv", -1, 10, false},
      {"ep2.mkv", -1, 2, false},
      {"[Group] Show E07 [1080p][AAC2.0].mkv", -1, 7, false},
      {"Show - 01v2.mkv", -1, 1, false},
      {"[Group] Show 2 - 05 [1080p].mkv", -1, 5, false},
      {"[字幕组] 某剧 03 [1080p][x265].mp4", -1, 3, false},
      {"Movie.2019.1080p.DTS-HD.MA.5.1.x264.mkv", -1, -1, false},
      {"Pack/Season 2/Show 04.mkv", 2, 4, false},
      {"Pack/第2季/第4集.mkv", 2, 4, false},
      {"Pack/Extras/featurette.mkv", -1, -1, true},
      {"Pack/Show.S01E01.sample.mkv", 1, 1, true},
      {"Pack/Sample/show.s01e03.mkv", 1, 3, true},
      {"Pack/花絮.mp4", -1, -1, true},
  };
  for (const Case& c : cases) {
    const EpisodeKey k = EpisodeKeyOf(c.path);
    EXPECT_EQ(k.season, c.season) << c.path;
    EXPECT_EQ(k.episode, c.episode) << c.path;
    EXPECT_EQ(k.extra, c.extra) << c.path;
  }
}

// Maps the indices EpisodeOrder returns back to their paths, so each expectation can be written as
// names; it relies on every returned index lying inside paths.
std::vector<std::string> Ordered(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (std::size_t i : EpisodeOrder(paths)) out.push_back(paths[i]);
  return out;
}

// The sample S01E01 has a valid key but is placed after S02E01, so extras follow every regular
// episode. Regular episodes sort by season, then by episode as a number, which puts E10 after E02.
TEST(EpisodeOrder, SeasonPacksPlayInOrderExtrasLast) {
  EXPECT_EQ(Ordered({"Show/Extras/featurette.mkv", "Show/Show.S01E10.mkv", "Show/Show.S02E01.mkv",
                     "Show/Show.S01E02.1080p.mkv", "Show/Show.S01E01.sample.mkv", "Show/Show.S01E01.mkv"}),
            (std::vector<std::string>{"Show/Show.S01E01.mkv", "Show/Show.S01E02.1080p.mkv", "Show/Show.S01E10.mkv",
                                      "Show/Show.S02E01.mkv", "Show/Show.S01E01.sample.mkv",
                                      "Show/Extras/featurette.mkv"}));
  EXPECT_EQ(Ordered({"剧/[字幕组] 某剧 第10集 [1080p].mp4", "剧/[字幕组] 某剧 第03集 [1080p].mp4",
                     "剧/[字幕组] 某剧 第1集 [1080p].mp4"}),
            (std::vector<std::string>{"剧/[字幕组] 某剧 第1集 [1080p].mp4", "剧/[字幕组] 某剧 第03集 [1080p].mp4",
                                      "剧/[字幕组] 某剧 第10集 [1080p].mp4"}));
  // The prefix is matched in either case, and 2 comes before 10 because the digits are compared as
  // numbers.
  EXPECT_EQ(Ordered({"EP10.mkv", "ep2.mkv", "EP01.mkv"}), (std::vector<std::string>{"EP01.mkv", "ep2.mkv", "EP10.mkv"}));
  // No numbers: natural order, files with episode numbers before them.
  EXPECT_EQ(Ordered({"b part 10.mkv", "Intro.mkv", "b part 9.mkv", "Show - 01v2.mkv"}),
            (std::vector<std::string>{"Show - 01v2.mkv", "b part 9.mkv", "b part 10.mkv", "Intro.mkv"}));
}

// NaturalLess serves as a sort comparator, so it must be a strict ordering: false for equal
// strings, never true both ways, and "a01" and "a1" must not count as equal.
TEST(EpisodeOrder, NaturalLessIsAStrictOrder) {
  EXPECT_TRUE(NaturalLess("a2", "a10"));
  EXPECT_FALSE(NaturalLess("a10", "a2"));
  EXPECT_TRUE(NaturalLess("A1", "b1"));
  EXPECT_FALSE(NaturalLess("x", "x"));
  EXPECT_NE(NaturalLess("a01", "a1"), NaturalLess("a1", "a01"));
  EXPECT_TRUE(NaturalLess("a", "a1"));
}

}  // namespace
}  // namespace lz
