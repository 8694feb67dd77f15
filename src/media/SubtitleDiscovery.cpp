/*
 * Turns track metadata and file names into readable language labels, and finds the subtitle files
 * that belong to a video. Tokens splits tag text into lower-case words, and LanguageOfTags matches
 * those words and Chinese characters to a language, a label and a rank. The embedded-subtitle and
 * audio labels, the file matcher and the URL guesser all build on it. MatchSubtitleFiles orders
 * its results by that rank first. Paths are split only at '/'.
 */
#include "media/SubtitleDiscovery.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace lz::media {

namespace {

std::string Lower(std::string s) {
  // Passing the char to tolower as unsigned char keeps bytes above 0x7F out of undefined
  // behaviour.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Stem(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  // A name that starts with its only dot, such as ".srt", is kept whole.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Extension(const std::string& name) {
  // The search also stops at '/'. This way, in "dir.x/file" the dot of the folder is not taken as
  // an extension.
  const std::size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return {};
  return Lower(name.substr(dot + 1));
}

// This set differs from the split set in Tokens: it includes '-' and leaves out ')', ']', ',' and
// '/'. It marks where a name prefix ends.
bool Separator(char c) { return c == '.' || c == '_' || c == ' ' || c == '-' || c == '[' || c == '(' || c == '&' || c == '+'; }

// Tokens of a tag text: split at . _ space brackets & + , and also at "-"
// unless the token is a region form such as zh-CN.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  // Each token is lower-cased. Regional forms are kept whole, and any other token is split at '-'.
  // For example, "zh-CN" stays "zh-cn", while "chs-eng" gives "chs" and "eng".
  auto push = [&] {
    if (cur.empty()) return;
    const std::string low = Lower(cur);
    static const std::set<std::string> regional = {"zh-cn", "zh-tw", "zh-hk", "zh-sg", "zh-hans", "zh-hant",
                                                   "zh-chs", "zh-cht", "en-us", "en-gb", "zho-hans", "zho-hant"};
    if (regional.count(low)) {
      out.push_back(low);
    } else {
      std::size_t start = 0;
      for (std::size_t i = 0; i <= low.size(); ++i)
        if (i == low.size() || low[i] == '-') {
          if (i > start) out.push_back(low.substr(start, i - start));
          start = i + 1;
        }
    }
    cur.clear();
  };
  for (char c : text) {
    if (c == '.' || c == '_' || c == ' ' || c == '[' || c == ']' || c == '(' || c == ')' || c == '&' || c == '+' ||
        c == ',' || c == '/')
      push();
    else
      cur += c;
  }
  push();
  return out;
}

// `prefix` starts `s` and ends at a separator (or s's end).
bool PrefixAtSeparator(const std::string& prefix, const std::string& s) {
  // Prefixes shorter than three characters never match, so a folder named "zh" cannot claim a
  // video.
  return prefix.size() >= 3 && s.rfind(prefix, 0) == 0 && (s.size() == prefix.size() || Separator(s[prefix.size()]));
}

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

// Sets four flags from exact tokens and from Chinese substrings, then picks by priority. The ranks
// are 0 for simplified, 1 for simplified with English, 2 for Chinese, 3 for traditional, 4 for
// traditional with English, 5 for English and 6 for the other languages. If nothing matches, the
// result is empty.
SubtitleLanguage LanguageOfTags(const std::string& text) {
  static const std::set<std::string> simplified = {"chs", "sc", "zh-cn", "zh-hans", "zh-sg", "zh-chs", "gb", "gbk",
                                                   "gb2312", "gb18030", "hans", "chi_sim", "simplified", "zho-hans",
                                                   "zhs", "sim", "jian"};
  static const std::set<std::string> traditional = {"cht", "tc", "zh-tw", "zh-hk", "zh-hant", "zh-cht", "big5",
                                                    "hant", "chi_tra", "traditional", "zho-hant", "zht", "tra", "fan"};
  static const std::set<std::string> chinese = {"zh", "chi", "zho", "chinese", "cn", "chn", "cmn"};
  static const std::set<std::string> english = {"en", "eng", "english", "en-us", "en-gb"};
  struct Other {
    std::set<std::string> tags;
    const char* lang;
    const char* label;
  };
  static const Other others[] = {
      {{"ja", "jp", "jpn", "japanese"}, "ja", "日文"},   {{"ko", "kor", "korean"}, "ko", "韩文"},
      {{"fr", "fre", "fra", "french"}, "fr", "法文"},    {{"de", "ger", "deu", "german"}, "de", "德文"},
      {{"es", "spa", "spanish"}, "es", "西班牙文"},      {{"ru", "rus", "russian"}, "ru", "俄文"},
  };
  bool sc = false, tc = false, zh = false, en = false;
  for (const std::string& t : Tokens(text)) {
    sc |= simplified.count(t) > 0;
    tc |= traditional.count(t) > 0;
    zh |= chinese.count(t) > 0;
    en |= english.count(t) > 0;
  }
  // Chinese tags are often written without separators: 简体中文, 简英, 繁體&英文.
  sc |= Has(text, "简") || Has(text, "簡");
  tc |= Has(text, "繁");
  zh |= Has(text, "中文") || Has(text, "中字") || Has(text, "国语") || Has(text, "國語") || Has(text, "中英");
  en |= Has(text, "英");
  // "双语" alone is Chinese with English, as releases name it.
  if (Has(text, "双语") || Has(text, "雙語")) {
    en = true;
    // Bilingual text marked traditional stays traditional; otherwise it counts as Chinese.
    zh = zh || !tc;
  }
  // "中英" is taken as simplified unless traditional is marked. For example, "中英" sets zh and en at
  // 345–346 and sc here, giving "简英双语" with rank 1.
  if (Has(text, "中英")) sc = sc || !tc;
  if (sc && en) return {"zh-Hans", "简英双语", 1};
  if (sc) return {"zh-Hans", "简体中文", 0};
  if (tc && en) return {"zh-Hant", "繁英双语", 4};
  if (tc) return {"zh-Hant", "繁体中文", 3};
  if (zh && en) return {"zh", "中英双语", 2};
  if (zh) return {"zh", "中文", 2};
  if (en) return {"en", "英文", 5};
  // The other languages are tried only when no Chinese or English sign was seen. The first token
  // that matches decides.
  for (const std::string& t : Tokens(text))
    for (const Other& o : others)
      if (o.tags.count(t)) return {o.lang, o.label, 6};
  return {};
}

std::string EmbeddedSubtitleLabel(const std::string& language, const std::string& title, int index) {
  // The title and language tag are read together. For example, with language "eng" and title
  // "Commentary", the label is 英文; the title alone gives no label, so the result is
  // "英文（Commentary）".
  const SubtitleLanguage lang = LanguageOfTags(title + " " + language);
  if (lang.label.empty()) return !title.empty() ? title : !language.empty() ? language : "字幕 " + std::to_string(index);
  // A title that only names the language again adds nothing.
  const bool sameLanguage = !title.empty() && LanguageOfTags(title).label == lang.label;
  if (title.empty() || sameLanguage) return lang.label;
  return lang.label + "（" + title + "）";
}

std::string AudioTrackLabel(const std::string& language, const std::string& title, const std::string& codec,
                            int channels, int number) {
  // Cantonese is tested before Mandarin, then the other languages in order. If none match, the
  // fallback is the title, then the language unless it is "und", then the track number.
  const std::string tags = Lower(title + " " + language);
  std::string name;
  const std::vector<std::string> tokens = Tokens(tags);
  auto tagged = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (std::find(tokens.begin(), tokens.end(), n) != tokens.end()) return true;
    return false;
  };
  if (tagged({"yue", "cantonese"}) || Has(tags, "粤") || Has(tags, "粵"))
    name = "粤语";
  else if (tagged({"zh", "chi", "zho", "chinese", "cmn", "mandarin", "chs", "cht", "zh-cn", "zh-tw", "zh-hans", "zh-hant"}) || Has(tags, "国语") ||
           Has(tags, "國語") || Has(tags, "普通话") || Has(tags, "中文"))
    name = "国语";
  else if (tagged({"en", "eng", "english"}) || Has(tags, "英"))
    name = "English";
  else if (tagged({"ja", "jpn", "japanese"}) || Has(tags, "日语"))
    name = "日语";
  else if (tagged({"ko", "kor", "korean"}) || Has(tags, "韩语"))
    name = "韩语";
  else if (tagged({"fr", "fre", "fra", "french"}))
    name = "法语";
  else if (tagged({"de", "ger", "deu", "german"}))
    name = "德语";
  else if (tagged({"es", "spa", "spanish"}))
    name = "西班牙语";
  else if (tagged({"ru", "rus", "russian"}))
    name = "俄语";
  else if (!title.empty())
    name = title;
  else if (!language.empty() && language != "und")
    name = language;
  else
    name = "音轨 " + std::to_string(number);
  static const std::pair<const char*, const char*> codecs[] = {
      {"ac3", "AC-3"},     {"eac3", "E-AC-3"}, {"dts", "DTS"},   {"truehd", "TrueHD"}, {"aac", "AAC"},
      {"mp3", "MP3"},      {"mp2", "MP2"},     {"opus", "Opus"}, {"vorbis", "Vorbis"}, {"flac", "FLAC"},
      {"alac", "ALAC"},    {"wmav2", "WMA"},   {"cook", "RealAudio"}};
  std::string codecName = codec;
  // Known codec ids get display names. Any other id is shown raw, and any "pcm_" variant becomes
  // PCM.
  for (const auto& [id, shown] : codecs)
    if (codec == id) codecName = shown;
  if (codec.rfind("pcm_", 0) == 0) codecName = "PCM";
  std::string layout;
  // Two channels and zero channels add no layout. For example, codec "ac3" with 6 channels and
  // language "eng" gives "English (AC-3 5.1)".
  if (channels == 1) layout = " 单声道";
  else if (channels == 6) layout = " 5.1";
  else if (channels == 8) layout = " 7.1";
  else if (channels > 2) layout = " " + std::to_string(channels) + " 声道";
  // With no codec and a stereo or unknown layout, only the name is returned.
  if (codecName.empty() && layout.empty()) return name;
  return name + " (" + codecName + layout + ")";
}

bool IsSubtitlePath(const std::string& path) {
  const std::string ext = Extension(FileName(path));
  return ext == "srt" || ext == "ass" || ext == "ssa" || ext == "vtt" || ext == "sub";
}

// Assigns each subtitle a name rank. Rank 0 is the video's stem exactly, or that stem followed by
// a separator and tags. Rank 1 is a file in a folder named after the video, or a name that, once
// its trailing language tags are removed, starts the video's name. Ranks 2 (near) and 3 (anywhere)
// cover any subtitle, and only when onlyVideo is set. Any other file is dropped.
std::vector<SubtitleFileMatch> MatchSubtitleFiles(const std::string& videoPath, const std::vector<std::string>& paths,
                                                  bool onlyVideo) {
  const std::string videoStem = Lower(Stem(FileName(videoPath)));
  const std::string videoFolder = Folder(videoPath);
  // The .idx stems are taken from whole lower-cased paths. A .sub file is therefore skipped only
  // when an .idx with the same folder and name is listed.
  std::set<std::string> idx;  // VobSub pairs: <stem>.idx beside <stem>.sub
  for (const std::string& p : paths)
    if (Extension(FileName(p)) == "idx") idx.insert(Lower(Stem(p)));

  struct Ranked {
    SubtitleFileMatch m;
    int nameRank;
  };
  std::vector<Ranked> found;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    if (!IsSubtitlePath(p)) continue;
    if (Extension(FileName(p)) == "sub" && idx.count(Lower(Stem(p)))) continue;
    const std::string name = FileName(p);
    const std::string stem = Stem(name);
    const std::string lowerStem = Lower(stem);
    const std::string folder = Folder(p);
    // Beside the video, or below its folder (Subs/, Subtitles/, 字幕/ ...).
    const bool near = folder == videoFolder || videoFolder.empty() || folder.rfind(videoFolder + "/", 0) == 0;
    std::string tags;  // what follows the video's name in the subtitle's
    int nameRank = -1;
    if (lowerStem == videoStem) {
      nameRank = 0;
    } else if (lowerStem.size() > videoStem.size() && lowerStem.rfind(videoStem, 0) == 0 &&
               Separator(lowerStem[videoStem.size()])) {
      nameRank = 0;
      tags = stem.substr(videoStem.size() + 1);
    } else if (near && PrefixAtSeparator(Lower(FileName(folder)), videoStem)) {  // Subs/<video name>/2_Chinese.srt
      nameRank = 1;
      tags = stem;
    } else {
      // The subtitle's name without its language tags starts the video's name
      // (Movie.2019.chs.srt for Movie.2019.1080p.BluRay.mkv).
      std::string base = lowerStem;
      // Trailing parts are stripped while LanguageOfTags recognises them. The loop stops at the
      // first unrecognised part, such as "2019", or at an empty one. For example, "movie.2019.chs"
      // becomes "movie.2019".
      for (;;) {
        const std::size_t sep = base.find_last_of("._ [(");
        if (sep == std::string::npos) break;
        const std::string last = base.substr(sep + 1);
        if (LanguageOfTags(last).lang.empty() && !last.empty()) break;
        base.erase(sep);
      }
      // At least one tag was stripped. The tags are cut from the stem in its original case.
      if (base.size() >= 3 && base != lowerStem && videoStem.rfind(base, 0) == 0 &&
          (videoStem.size() == base.size() || Separator(videoStem[base.size()]))) {
        nameRank = 1;
        tags = stem.substr(base.size() + 1);
      } else if (base.size() >= 3 && base == lowerStem && videoStem.rfind(base, 0) == 0 &&
                 Separator(videoStem[base.size()])) {
        nameRank = 1;  // Movie.2019.srt for Movie.2019.1080p.mkv
      } else if (onlyVideo) {
        nameRank = near ? 2 : 3;
        tags = stem;
      }
    }
    if (nameRank < 0) continue;
    SubtitleFileMatch m;
    m.input = i;
    m.path = p;
    m.language = LanguageOfTags(tags.empty() ? stem : tags);
    // The tags alone may name no language, as with "Forced", so the whole stem is tried as well.
    if (m.language.lang.empty() && !tags.empty()) m.language = LanguageOfTags(stem);
    m.label = !m.language.label.empty() ? m.language.label : !tags.empty() ? tags : name;
    found.push_back({std::move(m), nameRank});
  }
  // The sort is by language rank, then name rank, then path, so simplified Chinese comes first.
  // stable_sort together with the path key makes the order independent of the input order.
  std::stable_sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) {
    if (a.m.language.rank != b.m.language.rank) return a.m.language.rank < b.m.language.rank;
    if (a.nameRank != b.nameRank) return a.nameRank < b.nameRank;
    return a.m.path < b.m.path;
  });
  std::vector<SubtitleFileMatch> out;
  for (Ranked& r : found) out.push_back(std::move(r.m));
  // The same label twice in the menu: the file names tell the later ones
  // apart (one look-up each: a torrent may hold thousands of subtitles).
  std::set<std::string> seen;
  // The first file keeps the plain label. Later files with the same label get their file name
  // appended.
  for (SubtitleFileMatch& m : out)
    if (!seen.insert(m.label).second) m.label += "（" + FileName(m.path) + "）";
  return out;
}

std::vector<SubtitleAddress> SubtitleAddressesFor(const std::string& videoUrl) {
  const std::size_t scheme = videoUrl.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t pathStart = videoUrl.find('/', scheme + 3);
  if (pathStart == std::string::npos) return {};
  const std::size_t pathEnd = videoUrl.find_first_of("?#", pathStart);
  const std::string path = videoUrl.substr(pathStart, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathStart);
  std::string query = pathEnd == std::string::npos ? std::string() : videoUrl.substr(pathEnd);
  // A URL that has only a fragment gets no query. A fragment after the query is cut off.
  if (!query.empty() && query[0] == '#') query.clear();
  const std::size_t hash = query.find('#');
  if (hash != std::string::npos) query.erase(hash);
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // No address is made when the last path segment has no dot or only a leading one.
  if (dot == std::string::npos || dot < slash || dot == slash + 1) return {};
  const std::string head = videoUrl.substr(0, pathStart) + path.substr(0, dot);
  const std::string stem = path.substr(slash + 1, dot - slash - 1);
  std::vector<SubtitleAddress> out;
  for (const char* suffix : {".chs.srt", ".zh.srt", ".srt", ".ass", ".vtt"}) {
    SubtitleAddress a;
    a.url = head + suffix + query;
    // The tags are the part of the suffix between its dots. For example, ".chs.srt" gives "chs",
    // while ".srt" gives an empty string. The label then falls back to the file name, such as
    // "Movie.srt".
    const std::string tags = std::string(suffix).substr(1, std::string(suffix).find_last_of('.') - 1);
    a.language = LanguageOfTags(tags);
    a.label = !a.language.label.empty() ? a.language.label : stem + suffix;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace lz::media
