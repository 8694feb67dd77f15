#pragma once

// What a media file holds (Probe) and how the box's browser engine can play it
// (MakePlan). Plain C++: no libav types.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/ByteSource.h"

namespace lz::media {

enum class StreamKind { Video, Audio, Subtitle, Other };

struct StreamInfo {
  int index = -1;        // the container's stream index
  StreamKind kind = StreamKind::Other;
  std::string codec;     // libavcodec's short name: "h264", "hevc", "aac", "ac3", "subrip", ...
  std::string profile;   // "High", "High 10", "LC", ... ; empty when unknown
  int width = 0, height = 0;
  double fps = 0;
  std::string pixelFormat;  // "yuv420p", "yuv420p10le", ...
  int channels = 0, sampleRate = 0;
  std::string language;  // the container's tag ("chi", "eng"), empty when none
  std::string title;
  bool isDefault = false;
  bool textSubtitle = false;  // a subtitle track the site can turn into text (not a bitmap one)
  bool decodable = false;     // libavcodec has a decoder for it
  bool coverArt = false;      // an attached picture, not a video to play
};

struct MediaInfo {
  std::string container;   // "mkv", "webm", "mp4", "avi", "ts", "flv", ... (else the demuxer's name)
  std::string formatName;  // the demuxer's own name, e.g. "matroska,webm"
  double duration = 0;     // seconds; 0 when unknown
  double startTime = 0;    // seconds of the first timestamp
  std::int64_t bitRate = 0;
  std::vector<StreamInfo> streams;

  const StreamInfo* Stream(int index) const;
};

namespace detail {
class AvInput;
}
// The probe's demuxer, still open on its source: a pipeline on that same
// source goes on with it instead of opening and analysing the file again.
using OpenedInput = std::shared_ptr<detail::AvInput>;

struct ProbeResult {
  bool ok = false;
  MediaInfo info;
  std::string error;  // Chinese, for the user
  OpenedInput input;  // with keepOpen, when ok
};

// Reads the head of the file (at most ~2 MiB and ~2 s of media) on the calling
// thread; blocks while the source waits for data; returns soon after *cancel
// turns true. With keepOpen the demuxer stays open in the result (it reads
// through `source` and `*cancel`, which must outlive it).
ProbeResult Probe(ByteSource& source, const std::atomic<bool>* cancel = nullptr, bool keepOpen = false);

enum class PlanKind {
  Direct,          // the browser plays the file as it is
  Remux,           // codecs the browser decodes, in a container it cannot open: HLS, copied
  AudioTranscode,  // video copied, sound to Opus stereo: HLS
  VideoTranscode,  // video to H.264 (CPU heavy), sound copied or to Opus: HLS
  Unplayable,
};

const char* PlanKindName(PlanKind kind);  // "direct", "remux", "audio", "video", "unplayable"

struct PlanOptions {
  int maxHeight = 1080;   // cap of a video transcode: 1080 or 720
  int audioStream = -1;   // the audio track the user chose; -1: the default one
};

struct Plan {
  PlanKind kind = PlanKind::Unplayable;
  int videoStream = -1;
  int audioStream = -1;  // -1: no sound
  bool copyVideo = false;
  bool copyAudio = false;
  int outWidth = 0, outHeight = 0;  // a video transcode's picture size
  int maxHeight = 1080;
  std::string status;  // Chinese text for the page, e.g. "正在转码音频 (AC-3 → Opus)"
  std::string reason;  // Chinese: why unplayable, or what is left out (a sound track no one can decode)
};

Plan MakePlan(const MediaInfo& info, const PlanOptions& options = {});

}  // namespace lz::media
