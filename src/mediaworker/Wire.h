#pragma once

// The messages between the site and a media worker (lanzhoubox-media) over
// their socket: length-prefixed frames of
//   u32 length (of everything after it) | u8 type | u64 request id | body
// Bodies are written with Writer and read with Reader; every read is checked,
// so a frame from a broken or hostile peer is refused instead of trusted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"
#include "media/Subtitles.h"

namespace lz::mediaworker {

enum class Msg : std::uint8_t {
  // site -> worker
  Open = 1,        // name, size: the file this worker reads (once, before anything that reads)
  Probe,           // keepOpen
  Pipeline,        // info, plan, options: makes the HLS pipeline (on the probe's demuxer when kept)
  Playlist,        // wait ms
  Init,            // wait ms
  Segment,         // n, wait ms
  StartEarly,
  SegmentStarts,
  CancelPipeline,
  ParseSubtitles,  // bytes, name, fps
  EmbeddedCues,    // stream, from, to, hls
  ReadReply,       // status (0 data, 1 eof, 2 error), data or error text
  // worker -> site
  Read = 64,       // offset, length
  ReadCancel,      // the read of this id is no longer waited for
  Ready,           // the worker has loaded everything and is sandboxed
  ProbeDone,       // ok, info, error
  Done,            // ok, error (a pipeline made or not)
  HlsDone,         // ok, data or error
  Starts,          // vector<double>
  SubtitlesDone,   // ok, format, charset, cues, error
  EmbeddedDone,    // ok, cues, readUntil, ended, error
};

// Largest frame either side accepts: a segment of a high-rate film fits.
constexpr std::uint32_t kMaxFrame = 256u << 20;
// Largest read the site serves at once.
constexpr std::uint32_t kMaxRead = 1u << 20;

class Writer {
 public:
  explicit Writer(Msg type, std::uint64_t id);
  Writer& U8(std::uint8_t v);
  Writer& U32(std::uint32_t v);
  Writer& I64(std::int64_t v);
  Writer& U64(std::uint64_t v);
  Writer& F64(double v);
  Writer& Str(std::string_view s);
  Writer& Info(const media::MediaInfo& info);
  Writer& PlanOf(const media::Plan& plan);
  Writer& Options(const media::HlsOptions& o);
  Writer& Cues(const std::vector<media::Cue>& cues);
  // The frame, its length filled in.
  const std::string& Frame();

 private:
  std::string m_buf;
};

class Reader {
 public:
  // `body`: a frame's bytes after its length.
  explicit Reader(std::string_view frame);
  Msg type() const { return m_type; }
  std::uint64_t id() const { return m_id; }
  bool ok() const { return m_ok; }  // false once any read ran past the end or met a bad value

  std::uint8_t U8();
  std::uint32_t U32();
  std::int64_t I64();
  std::uint64_t U64();
  double F64();
  std::string Str();
  std::string_view StrView();
  media::MediaInfo Info();
  media::Plan PlanOf();
  media::HlsOptions Options();
  std::vector<media::Cue> Cues();

 private:
  bool Take(void* out, std::size_t n);
  std::string_view m_data;
  std::size_t m_pos = 0;
  bool m_ok = true;
  Msg m_type{};
  std::uint64_t m_id = 0;
};

// Blocking whole-frame I/O on a stream socket; false when the peer is gone or
// the frame is malformed. SendFrame is not locked: callers serialise.
bool SendFrame(int fd, const std::string& frame);
bool ReceiveFrame(int fd, std::string* frame);

}  // namespace lz::mediaworker
