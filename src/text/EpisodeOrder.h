#pragma once

// The order in which a torrent's files play: episodes of a season pack by
// season and episode number as their names give them (S01E02, 第3集, EP10,
// E01, 1x02, a plain number such as "Show - 01v2"), then the files without a
// number in natural order ("ep2" before "ep10"); extras and samples last.

#include <string>
#include <string_view>
#include <vector>

namespace lz {

struct EpisodeKey {
  bool extra = false;  // a sample, trailer, featurette or a file under Extras/, SPs/, 花絮/ …
  int season = -1;     // -1: not named
  int episode = -1;    // -1: no episode number found
};

EpisodeKey EpisodeKeyOf(std::string_view path);

// Natural comparison: runs of digits compare by value, the rest by bytes
// (ASCII letters without case).
bool NaturalLess(std::string_view a, std::string_view b);

// The play order of `paths`: indices into it, first to play first.
std::vector<std::size_t> EpisodeOrder(const std::vector<std::string>& paths);

}  // namespace lz
