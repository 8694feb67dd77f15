/*
 * Orders a torrent's file paths for playback. Each path becomes a key of season, episode and an
 * extra flag, found by scanning its lower-cased name and folder names for common numbering
 * patterns. A stable sort puts non-extras first and orders numbered files by season, then episode.
 * The rest are ordered by a natural comparison that reads digit runs as numbers. EpisodeOrder
 * returns indices into the input rather than reordered paths.
 */
#include "text/EpisodeOrder.h"

#include <algorithm>
#include <numeric>

namespace lz {
namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Alnum(char c) { return Digit(c) || Alpha(c); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The digits at s[i..] (at most `maxLen` of them, and no more follow), or -1.
int NumberAt(const std::string& s, std::size_t i, std::size_t maxLen, std::size_t* end = nullptr) {
  // Counts the digit run from i; no digits, or more than maxLen of them, gives -1. With maxLen 3
  // the run "1080" is rejected whole rather than read as 108, and *end is written only on success.
  std::size_t j = i;
  while (j < s.size() && Digit(s[j])) ++j;
  if (j == i || j - i > maxLen) return -1;
  if (end) *end = j;
  return std::stoi(s.substr(i, j - i));
}

char At(const std::string& s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

// Words that mark a file or a folder as something besides the episodes.
bool ExtraWord(const std::string& w) {
  // Compared against whole runs of ASCII letters, so "sp" matches in "[sp01]" but not inside
  // "special".
  static const char* const kWords[] = {"sample", "samples", "trailer", "trailers", "featurette", "featurettes",
                                       "extra",  "extras",  "bonus",   "sp",       "sps",         "ncop",
                                       "nced",   "menu",    "preview", "previews", "behind"};
  for (const char* k : kWords)
    if (w == k) return true;
  return false;
}

bool HasExtraWord(const std::string& lower) {
  // Runs of ASCII letters are the words: digits, spaces, punctuation and non-ASCII bytes end a
  // word.
  for (std::size_t i = 0; i < lower.size();) {
    if (!Alpha(lower[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < lower.size() && Alpha(lower[j])) ++j;
    if (ExtraWord(lower.substr(i, j - i))) return true;
    i = j;
  }
  // The Chinese markers are matched as byte substrings anywhere, since they are never split into
  // words.
  for (const char* cjk : {"花絮", "特典", "预告", "預告", "样片", "樣片"})
    if (lower.find(cjk) != std::string::npos) return true;
  return false;
}

// A number written in Chinese numerals up to 99 at s[i..] ("三", "十二",
// "二十", "二十三"), or -1.
int ChineseNumeralAt(const std::string& s, std::size_t i, std::size_t* end) {
  static const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  static const std::string kTen = "十", kTwo = "两";
  // Each numeral here is three bytes in UTF-8, hence the fixed compare length; "两" also reads as
  // 2.
  auto digitAt = [&](std::size_t at, std::size_t* next) {
    for (int d = 0; d < 10; ++d)
      if (s.compare(at, 3, kDigits[d]) == 0) {
        *next = at + 3;
        return d;
      }
    if (s.compare(at, 3, kTwo) == 0) {
      *next = at + 3;
      return 2;
    }
    return -1;
  };
  std::size_t j = i;
  int n = digitAt(j, &j);
  if (s.compare(j, kTen.size(), kTen) == 0) {
    j += kTen.size();
    // A bare "十" counts as one ten: "十二" gives 1*10+2 = 12, "二十" gives 20, and "二十三" gives 23.
    n = (n < 0 ? 1 : n) * 10;
    std::size_t k = j;
    // A zero unit is not added and j stays before it, so "十零" reads as 10 and ends at "零".
    if (const int units = digitAt(k, &k); units > 0) {
      n += units;
      j = k;
    }
  }
  if (n < 0) return -1;
  *end = j;
  return n;
}

// "第 3 集" / "第03话" / "第十二話" / "第2季" (with `suffixes`): the number, or -1.
int ChineseNumbered(const std::string& s, std::initializer_list<std::string_view> suffixes) {
  static const std::string kDi = "第";
  // Every "第" is tried in turn. The first one wins whose number is followed, after spaces, by one
  // of the suffixes; the number is Arabic with at most four digits, else Chinese. So "第 03 话"
  // gives 3.
  for (std::size_t at = s.find(kDi); at != std::string::npos; at = s.find(kDi, at + 1)) {
    std::size_t i = at + kDi.size();
    while (At(s, i) == ' ') ++i;
    std::size_t end = 0;
    int n = NumberAt(s, i, 4, &end);
    if (n < 0) n = ChineseNumeralAt(s, i, &end);
    if (n < 0) continue;
    while (At(s, end) == ' ') ++end;
    for (std::string_view suffix : suffixes)
      if (s.compare(end, suffix.size(), suffix) == 0) return n;
  }
  return -1;
}

// Season and episode from a file name without its extension (lower case).
void ParseName(const std::string& s, EpisodeKey& k) {
  // S01E02, s1.e2, S01E01E02 (the first episode counts)
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The s must start a word. In "show.s01e02" the s of "show" finds no digits, and the later s
    // gives season 1, episode 2.
    if (s[i] != 's' || (i > 0 && Alpha(s[i - 1]))) continue;
    std::size_t end = 0;
    const int season = NumberAt(s, i + 1, 2, &end);
    if (season < 0) continue;
    // One separator may sit between the season and the e, as in "s1.e2".
    if (At(s, end) == '.' || At(s, end) == '_' || At(s, end) == '-' || At(s, end) == ' ') ++end;
    if (At(s, end) != 'e') continue;
    std::size_t epEnd = 0;
    const int episode = NumberAt(s, end + 1, 3, &epEnd);
    if (episode < 0) continue;
    k.season = season;
    k.episode = episode;
    return;
  }
  // 1x02
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!Digit(s[i]) || (i > 0 && Alnum(s[i - 1]))) continue;
    std::size_t end = 0;
    const int season = NumberAt(s, i, 2, &end);
    if (season < 0 || At(s, end) != 'x') continue;
    std::size_t epEnd = 0;
    const int episode = NumberAt(s, end + 1, 3, &epEnd);
    // The episode needs at least two digits and must end a word, so "1x2" and "1x02b" are skipped
    // while "2x05" gives season 2, episode 5.
    if (episode < 0 || epEnd - end - 1 < 2 || Alnum(At(s, epEnd))) continue;
    k.season = season;
    k.episode = episode;
    return;
  }
  // 第3集 / 第03话 / 第12話 / 第5回
  if (const int n = ChineseNumbered(s, {"集", "话", "話", "回"}); n >= 0) {
    k.episode = n;
    return;
  }
  // EP01, ep.2, E01 (a word of its own: not the e of "x265" or "dts-hd")
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 'e' || (i > 0 && Alpha(s[i - 1]))) continue;
    std::size_t j = i + 1;
    if (At(s, j) == 'p') {
      ++j;
      if (At(s, j) == '.' || At(s, j) == '_' || At(s, j) == '-' || At(s, j) == ' ') ++j;
    }
    std::size_t end = 0;
    const int n = NumberAt(s, j, 3, &end);
    // A letter right after the number disqualifies it unless that letter is v, so "e01v2" gives
    // episode 1.
    if (n < 0 || (Alpha(At(s, end)) && At(s, end) != 'v')) continue;
    k.episode = n;
    return;
  }
  // A plain number of one to three digits standing on its own ("Show - 01v2",
  // "某剧 03 [1080p]"): not part of 1080p, x264, AAC2.0, 5.1 or a year. One
  // right after " - " wins; otherwise the first.
  int first = -1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Digits right after a letter, digit or dot cannot start a number, so the 264 of "x264", the 0
    // of "aac2.0" and the 1 of "5.1" are passed over.
    if (!Digit(s[i]) || (i > 0 && (Alnum(s[i - 1]) || s[i - 1] == '.'))) continue;
    std::size_t end = 0;
    const int n = NumberAt(s, i, 3, &end);
    if (n < 0) {
      while (i < s.size() && Digit(s[i])) ++i;
      continue;
    }
    const char next = At(s, end);
    const bool version = next == 'v' && Digit(At(s, end + 1));
    const bool decimal = next == '.' && Digit(At(s, end + 1));
    // "720p" fails on its letter and "5.1" fails as a decimal, while "01v2" passes as a version.
    if ((Alnum(next) && !version) || decimal) {
      i = end;
      continue;
    }
    // For "show 2 - 05" the 2 is only remembered, and the 05 returns at once as episode 5.
    if (i >= 2 && s[i - 1] == ' ' && s[i - 2] == '-') {
      k.episode = n;
      return;
    }
    if (first < 0) first = n;
    i = end;
  }
  k.episode = first;
}

// A season named by a folder: "Season 2", "S02", "第2季".
int FolderSeason(const std::string& dir) {
  if (dir.starts_with("season")) {
    // The folder name is already lower case. "season 2", "season.02" and "season_2" pass, but only
    // when the number ends the name.
    std::size_t i = 6;
    while (At(dir, i) == ' ' || At(dir, i) == '.' || At(dir, i) == '_') ++i;
    std::size_t end = 0;
    const int n = NumberAt(dir, i, 2, &end);
    if (n >= 0 && end == dir.size()) return n;
  }
  // Matches a whole folder name of s plus one or two digits, such as "s2" or "s02".
  if (dir.size() >= 2 && dir.size() <= 3 && dir[0] == 's') {
    std::size_t end = 0;
    const int n = NumberAt(dir, 1, 2, &end);
    if (n >= 0 && end == dir.size()) return n;
  }
  return ChineseNumbered(dir, {"季"});
}

}  // namespace

EpisodeKey EpisodeKeyOf(std::string_view path) {
  EpisodeKey k;
  const std::string lower = LowerAscii(path);
  const std::size_t slash = lower.rfind('/');
  const std::string dirs = slash == std::string::npos ? std::string() : lower.substr(0, slash);
  std::string stem = lower.substr(slash == std::string::npos ? 0 : slash + 1);
  // Only the last extension is removed; a dot at position 0 is kept, so ".hidden" keeps its whole
  // stem.
  if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
  k.extra = HasExtraWord(stem);
  int folderSeason = -1;
  for (std::size_t i = 0; i < dirs.size();) {
    std::size_t j = dirs.find('/', i);
    if (j == std::string::npos) j = dirs.size();
    const std::string dir = dirs.substr(i, j - i);
    // The torrent's own root folder names the release, not its extras.
    if (i > 0 && HasExtraWord(dir)) k.extra = true;
    // A deeper season folder overrides a shallower one, because the last match wins.
    if (const int s = FolderSeason(dir); s >= 0) folderSeason = s;
    i = j + 1;
  }
  ParseName(stem, k);
  // A season in the file name beats one taken from its folders.
  if (k.season < 0) k.season = folderSeason;
  return k;
}

bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Digit runs compare as numbers: once leading zeros are skipped, the longer run is larger,
    // otherwise the digits decide. So "ep9" sorts before "ep10".
    if (Digit(a[i]) && Digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && Digit(a[ie])) ++ie;
      while (je < b.size() && Digit(b[je])) ++je;
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js;
      if (const int c = a.substr(is, ie - is).compare(b.substr(js, je - js)); c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    const char x = Lower(a[i]), y = Lower(b[j]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    ++i;
    ++j;
  }
  // When one string runs out first, the one with less left sorts first.
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case or leading zeros: still a strict order
}

std::vector<std::size_t> EpisodeOrder(const std::vector<std::string>& paths) {
  std::vector<EpisodeKey> keys;
  keys.reserve(paths.size());
  for (const std::string& p : paths) keys.push_back(EpisodeKeyOf(p));
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Non-extras come first, then files with an episode before those without. Numbered files go by
  // season, with a missing season (-1) before season 1, then by episode. Ties fall back to
  // NaturalLess on the original paths.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const EpisodeKey &a = keys[x], &b = keys[y];
    if (a.extra != b.extra) return b.extra;
    const bool an = a.episode >= 0, bn = b.episode >= 0;
    if (an != bn) return an;
    if (an) {
      if (a.season != b.season) return a.season < b.season;
      if (a.episode != b.episode) return a.episode < b.episode;
    }
    return NaturalLess(paths[x], paths[y]);
  });
  return order;
}

}  // namespace lz
