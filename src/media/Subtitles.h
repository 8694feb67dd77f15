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

struct SubtitleParse {
  bool ok = false;
  std::string format;   // "srt", "ass", "vtt", "microdvd"
  std::string charset;  // what the bytes were decoded from
  std::vector<Cue> cues;  // sorted by start
  std::string error;    // Chinese, for the user
};

// A subtitle file's bytes to cues. The format is sniffed from the content;
// `name` (the file name) decides only when the content does not. MicroDVD
// frames are counted at `fps` unless the file names its rate in a first
// {1}{1}<fps> line.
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
  std::vector<Cue> cues;  // showing in [from, to), in the page's timeline
  double readUntil = 0;   // page time up to which the track has been read (>= to unless the file ended)
  bool ended = false;     // the file ended before `to`
  std::string error;      // Chinese
};

// Reads the cues of subtitle stream `stream` showing in [from, to) of the
// page's timeline: container time as it is (direct play), or minus the
// file's start time (`hls`, see above). Seeks to shortly before
// `from` and reads the packets of every stream up to `to`: text packets are
// spread through the file between the pictures. Blocks while the source waits
// for data; returns soon after `cancel`.
EmbeddedCues CuesOfEmbeddedTrack(ByteSource& source, int stream, double from, double to, bool hls,
                                 const std::atomic<bool>& cancel);

}  // namespace lz::media
