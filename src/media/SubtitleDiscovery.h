#pragma once

// Which subtitle files go with a video, in which language, in which order:
// names in a torrent (same stem, a stem prefix, release folders such as
// Subs/), and the addresses to try beside an http/ftp video. Plain C++.

#include <cstddef>
#include <string>
#include <vector>

namespace lz::media {

struct SubtitleLanguage {
  std::string lang;   // BCP 47 for <track srclang>: "zh-Hans", "zh-Hant", "zh", "en", "ja", "ko", ...; "" unknown
  std::string label;  // Chinese, for the page's menu: "简体中文", "繁体中文", "简英双语", "英文", ...; "" unknown
  int rank = 100;     // lower first: simplified, simplified + English, Chinese, traditional, ..., English, others
};

// The language named by tags in a name or title ("Movie.chs", "zh-TW",
// "简英", "Chinese (Traditional)", a container's "chi"/"eng").
SubtitleLanguage LanguageOfTags(const std::string& text);

// The menu label of an embedded subtitle track from its container tags:
// the language's label, with the title after it when it says more
// ("简英双语", "英文（Commentary）"), else the title, the tag, "字幕 <n>".
std::string EmbeddedSubtitleLabel(const std::string& language, const std::string& title, int index);

// The menu label of a sound track: its language as people say it of a film's
// sound ("国语", "粤语", "English", "日语", ...; else the title, else "音轨 <n>")
// and its codec with the channel layout: "国语 (AC-3 5.1)", "English (AAC)".
// `number` counts the sound tracks from 1.
std::string AudioTrackLabel(const std::string& language, const std::string& title, const std::string& codec,
                            int channels, int number);

// A subtitle file's extension: .srt .ass .ssa .vtt .sub (any case).
bool IsSubtitlePath(const std::string& path);

struct SubtitleFileMatch {
  std::size_t input = 0;  // index into the `paths` given
  std::string path;
  SubtitleLanguage language;
  std::string label;  // language.label, else the tags left after the video's name, else the file name
};

// The subtitle files among `paths` (a torrent's, "/"-separated) that belong to
// `videoPath`, best first: by language rank, then a name equal to the video's
// before one that only shares its start, then by path. `onlyVideo`: the
// torrent holds no other video, so every subtitle file in it counts. A .sub
// beside an .idx of the same name is a picture subtitle and is left out.
std::vector<SubtitleFileMatch> MatchSubtitleFiles(const std::string& videoPath, const std::vector<std::string>& paths,
                                                  bool onlyVideo);

struct SubtitleAddress {
  std::string url;
  SubtitleLanguage language;
  std::string label;
};

// Addresses to try for a video at an http(s)/ftp address: the same path with
// .chs.srt, .zh.srt, .srt, .ass, .vtt instead of the video's extension (the
// query kept). Empty when the address has no file name with an extension.
std::vector<SubtitleAddress> SubtitleAddressesFor(const std::string& videoUrl);

}  // namespace lz::media
