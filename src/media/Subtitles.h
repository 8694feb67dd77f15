#pragma once

// Subtitles as WebVTT for the player page: text subtitle files (SubRip,
// ASS/SSA, WebVTT, MicroDVD) and the text tracks inside a video (SubRip, ASS,
// mov_text via libavcodec). Plain C++: no libav types.
//
// Time base. Cue times are the video's own timeline as the page's <video>
// reports it:
//  - a file's times are taken as written (0 is the start of the film);
//  - an embedded track's times are the container's timestamps minus `origin`.
//    Played directly, the browser engine keeps a positive container start
//    time (currentTime starts there, it rebases only negative ones), so origin
//    is 0. Played through the HLS pipeline, hls.js puts 0 at the earliest
//    timestamp of the first segment: the file's start time (HlsOrigin), to
//    within a frame. The pipeline's fixed 10 s lead is in the segments' decode
//    times only, and hls.js takes it out again with that first timestamp.
//    Muxers shift every stream alike (ffmpeg moves an MKV's video and text by
//    the AAC priming, +0.023 s): cues stay on the pictures they belonged to.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "media/ByteSource.h"
#include "media/MediaInfo.h"

namespace lz::media {

struct Cue {
  double start = 0, end = 0;  // seconds
  std::string text;           // WebVTT cue text: lines joined by "\n", only <i> <b> <u> tags, & < > escaped
  std::string settings;       // WebVTT cue settings ("line:0 align:start"), from .vtt files only
};

// What a subtitle may cost. Conversion is linear in the file's size; these
// bound what it keeps.
//  - a file larger than kMaxSubtitleFileBytes is refused (no text subtitle
//    of a film comes near it);
//  - a line of cue text is cut at kMaxCueLineBytes, the text of one cue at
//    kMaxCueTextBytes (with "…" where it was cut);
//  - a file keeps its first kMaxCues cues and at most kMaxCueTextTotal bytes
//    of cue text: the rest is left out, and a last cue says so where the
//    subtitles stop (a film has one or two thousand cues);
//  - an embedded track's window keeps as many (CuesOfEmbeddedTrack).
constexpr std::size_t kMaxSubtitleFileBytes = 8u << 20;
constexpr std::size_t kMaxCueLineBytes = 4096;
constexpr std::size_t kMaxCueTextBytes = 16 * 1024;
constexpr std::size_t kMaxCues = 20000;
constexpr std::size_t kMaxCueTextTotal = 16u << 20;
// "字幕文件太大（超过 8 MB）".
std::string SubtitleTooLargeMessage();

struct SubtitleParse {
  bool ok = false;
  std::string format;   // "srt", "ass", "vtt", "microdvd"
  std::string charset;  // what the bytes were decoded from
  std::vector<Cue> cues;  // sorted by start
  std::string error;    // Chinese, for the user
  std::string notice;   // Chinese: what was left out ("" when nothing was); also the text of the last cue
};

// A subtitle file's bytes to cues. The format is sniffed from the content;
// `name` (the file name) decides only when the content does not. MicroDVD
// frames are counted at `fps` unless the file names its rate in a first
// {1}{1}<fps> line. Files over kMaxSubtitleFileBytes are refused.
SubtitleParse ParseSubtitleFile(std::string_view bytes, const std::string& name, double fps = 23.976);

// "WEBVTT\n\n" and the cues (times HH:MM:SS.mmm, cues ending at or before 0
// left out, starts before 0 put at 0).
std::string ToWebVtt(const std::vector<Cue>& cues);
// The cues showing at some moment of [from, to).
std::vector<Cue> CuesInWindow(const std::vector<Cue>& cues, double from, double to);

// The text subtitle tracks of a probed file that CuesOfEmbeddedTrack can read.
std::vector<const StreamInfo*> EmbeddedTextTracks(const MediaInfo& info);

// Where 0 of the HLS output of this file is, in container seconds (see above).
double HlsOrigin(const MediaInfo& info);

struct EmbeddedCues {
  bool ok = false;
  std::vector<Cue> cues;  // showing in [from, readUntil), in the page's timeline
  // Page time up to which the track has been read: `to`, infinity when the
  // file ended, or less when the window held more than kMaxCues cues (or
  // kMaxCueTextTotal bytes of text): the next window starts there.
  double readUntil = 0;
  bool ended = false;     // the file ended before `to`
  std::string error;      // Chinese
};

// Reads the cues of subtitle stream `stream` showing in [from, to) of the
// page's timeline: container time as it is (direct play), or minus the
// file's start time (`hls`, see above). Seeks to shortly before
// `from` and reads the packets of every stream up to `to`: text packets are
// spread through the file between the pictures. Each cue's text is cut as a
// file's is. Blocks while the source waits for data; returns soon after
// `cancel`.
EmbeddedCues CuesOfEmbeddedTrack(ByteSource& source, int stream, double from, double to, bool hls,
                                 const std::atomic<bool>& cancel);

}  // namespace lz::media
