/*
 * Encodes and decodes the frames exchanged between the site and a media worker, and moves whole
 * frames over a stream socket. Writer appends fields to one buffer behind a four-byte gap, and
 * Frame fills that gap with the body length. ReceiveFrame reads that length and then the body,
 * which a Reader walks field by field in the order the matching Writer method wrote them. Numbers
 * are copied raw in host byte order with no padding. A Reader keeps going after a bad field,
 * yielding zeros and empty strings, and ok() reports the failure once the caller has read
 * everything.
 */
#include "mediaworker/Wire.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lz::mediaworker {

namespace {
// Counts a peer may send; anything above is refused as malformed.
constexpr std::uint32_t kMaxStreams = 4096;
constexpr std::uint32_t kMaxCues = 4'000'000;
}  // namespace

Writer::Writer(Msg type, std::uint64_t id) {
  // Four zero bytes hold the place of the length until Frame fills it in. Type and id always
  // follow, so every body is at least the 9 bytes ReceiveFrame requires.
  m_buf.assign(4, '\0');
  U8(static_cast<std::uint8_t>(type));
  U64(id);
}

Writer& Writer::U8(std::uint8_t v) {
  m_buf.push_back(static_cast<char>(v));
  return *this;
}
Writer& Writer::U32(std::uint32_t v) {
  // These are the value's raw bytes, which Reader copies back the same way; on a little-endian
  // host, U32(5) appends 05 00 00 00.
  m_buf.append(reinterpret_cast<const char*>(&v), sizeof v);
  return *this;
}
Writer& Writer::I64(std::int64_t v) {
  m_buf.append(reinterpret_cast<const char*>(&v), sizeof v);
  return *this;
}
Writer& Writer::U64(std::uint64_t v) {
  m_buf.append(reinterpret_cast<const char*>(&v), sizeof v);
  return *this;
}
Writer& Writer::F64(double v) {
  m_buf.append(reinterpret_cast<const char*>(&v), sizeof v);
  return *this;
}
Writer& Writer::Str(std::string_view s) {
  // A u32 length, then the bytes with no terminator; Reader::StrView reads the same pair back.
  U32(static_cast<std::uint32_t>(s.size()));
  m_buf.append(s.data(), s.size());
  return *this;
}

// The field order here must match Reader::Info exactly, stream by stream, and each bool goes as
// one byte.
Writer& Writer::Info(const media::MediaInfo& info) {
  Str(info.container).Str(info.formatName).F64(info.duration).F64(info.startTime).I64(info.bitRate);
  U32(static_cast<std::uint32_t>(info.streams.size()));
  for (const media::StreamInfo& s : info.streams) {
    I64(s.index).U8(static_cast<std::uint8_t>(s.kind)).Str(s.codec).Str(s.profile).I64(s.width).I64(s.height).F64(s.fps);
    Str(s.pixelFormat).I64(s.channels).I64(s.sampleRate).Str(s.language).Str(s.title);
    U8(s.isDefault).U8(s.textSubtitle).U8(s.decodable).U8(s.coverArt);
  }
  return *this;
}

Writer& Writer::PlanOf(const media::Plan& p) {
  U8(static_cast<std::uint8_t>(p.kind)).I64(p.videoStream).I64(p.audioStream).U8(p.copyVideo).U8(p.copyAudio);
  return I64(p.outWidth).I64(p.outHeight).I64(p.maxHeight).Str(p.status).Str(p.reason);
}

Writer& Writer::Options(const media::HlsOptions& o) {
  F64(o.segmentSeconds).F64(o.firstSegmentSeconds).F64(o.aheadSeconds).U64(o.cacheBytes).U8(o.fasterEncode);
  return Str(o.segmentPrefix);
}

Writer& Writer::Cues(const std::vector<media::Cue>& cues) {
  U32(static_cast<std::uint32_t>(cues.size()));
  for (const media::Cue& c : cues) F64(c.start).F64(c.end).Str(c.text).Str(c.settings);
  return *this;
}

const std::string& Writer::Frame() {
  // The length counts everything after the prefix: a frame holding only type and id is 13 bytes
  // long and carries 9.
  const std::uint32_t n = static_cast<std::uint32_t>(m_buf.size() - 4);
  std::memcpy(m_buf.data(), &n, 4);
  return m_buf;
}

Reader::Reader(std::string_view frame) : m_data(frame) {
  // A body shorter than 9 bytes leaves m_ok false and the type and id zero, so callers must check
  // ok() before acting.
  m_type = static_cast<Msg>(U8());
  m_id = U64();
}

bool Reader::Take(void* out, std::size_t n) {
  // m_pos never passes m_data.size(), so the subtraction cannot go below zero. Once m_ok is false
  // every later read fails too, and out is zeroed so callers never see uninitialised values.
  if (!m_ok || m_data.size() - m_pos < n) {
    m_ok = false;
    std::memset(out, 0, n);
    return false;
  }
  std::memcpy(out, m_data.data() + m_pos, n);
  m_pos += n;
  return true;
}

std::uint8_t Reader::U8() {
  std::uint8_t v;
  Take(&v, 1);
  return v;
}
std::uint32_t Reader::U32() {
  std::uint32_t v;
  Take(&v, sizeof v);
  return v;
}
std::int64_t Reader::I64() {
  std::int64_t v;
  Take(&v, sizeof v);
  return v;
}
std::uint64_t Reader::U64() {
  std::uint64_t v;
  Take(&v, sizeof v);
  return v;
}
double Reader::F64() {
  double v;
  Take(&v, sizeof v);
  return v;
}
std::string_view Reader::StrView() {
  const std::uint32_t n = U32();
  // This follows the same bounds rule as Take. The view points into the frame, so it stays valid
  // only while the caller's frame string is unchanged.
  if (!m_ok || m_data.size() - m_pos < n) {
    m_ok = false;
    return {};
  }
  std::string_view s = m_data.substr(m_pos, n);
  m_pos += n;
  return s;
}
std::string Reader::Str() { return std::string(StrView()); }

namespace {
int Int(std::int64_t v, bool* ok) {
  // Values outside ±1e9 are refused before narrowing to int: 3'000'000'000 clears ok and yields 0.
  if (v < -1'000'000'000 || v > 1'000'000'000) *ok = false;
  return *ok ? static_cast<int>(v) : 0;
}
}  // namespace

media::MediaInfo Reader::Info() {
  media::MediaInfo info;
  info.container = Str();
  info.formatName = Str();
  info.duration = F64();
  info.startTime = F64();
  info.bitRate = I64();
  const std::uint32_t n = U32();
  // The count is checked before anything is allocated. The loop also stops at the first failed
  // read, so an overstated count costs at most one partial stream.
  if (n > kMaxStreams) m_ok = false;
  for (std::uint32_t i = 0; m_ok && i < n; ++i) {
    media::StreamInfo s;
    s.index = Int(I64(), &m_ok);
    const std::uint8_t kind = U8();
    // A kind byte above the last enumerator is refused; the cast still runs, but ok() is already
    // false.
    if (kind > static_cast<std::uint8_t>(media::StreamKind::Other)) m_ok = false;
    s.kind = static_cast<media::StreamKind>(kind);
    s.codec = Str();
    s.profile = Str();
    s.width = Int(I64(), &m_ok);
    s.height = Int(I64(), &m_ok);
    s.fps = F64();
    s.pixelFormat = Str();
    s.channels = Int(I64(), &m_ok);
    s.sampleRate = Int(I64(), &m_ok);
    s.language = Str();
    s.title = Str();
    s.isDefault = U8() != 0;
    s.textSubtitle = U8() != 0;
    s.decodable = U8() != 0;
    s.coverArt = U8() != 0;
    info.streams.push_back(std::move(s));
  }
  if (!std::isfinite(info.duration) || !std::isfinite(info.startTime)) m_ok = false;
  return info;
}

media::Plan Reader::PlanOf() {
  media::Plan p;
  const std::uint8_t kind = U8();
  if (kind > static_cast<std::uint8_t>(media::PlanKind::Unplayable)) m_ok = false;
  p.kind = static_cast<media::PlanKind>(kind);
  p.videoStream = Int(I64(), &m_ok);
  p.audioStream = Int(I64(), &m_ok);
  p.copyVideo = U8() != 0;
  p.copyAudio = U8() != 0;
  p.outWidth = Int(I64(), &m_ok);
  p.outHeight = Int(I64(), &m_ok);
  p.maxHeight = Int(I64(), &m_ok);
  p.status = Str();
  p.reason = Str();
  return p;
}

media::HlsOptions Reader::Options() {
  media::HlsOptions o;
  o.segmentSeconds = F64();
  o.firstSegmentSeconds = F64();
  o.aheadSeconds = F64();
  o.cacheBytes = static_cast<std::size_t>(U64());
  o.fasterEncode = U8() != 0;
  o.segmentPrefix = Str();
  return o;
}

std::vector<media::Cue> Reader::Cues() {
  std::vector<media::Cue> cues;
  const std::uint32_t n = U32();
  if (n > kMaxCues) m_ok = false;
  for (std::uint32_t i = 0; m_ok && i < n; ++i) {
    media::Cue c;
    c.start = F64();
    c.end = F64();
    c.text = Str();
    c.settings = Str();
    // A cue whose fields ran past the end is dropped rather than kept half filled.
    if (m_ok) cues.push_back(std::move(c));
  }
  return cues;
}

bool SendFrame(int fd, const std::string& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and a partial send
    // resumes from where it stopped.
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {
bool ReadAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the peer closed mid-read, which counts as a failure just like an error.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
}  // namespace

bool ReceiveFrame(int fd, std::string* frame) {
  std::uint32_t n = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&n), sizeof n)) return false;
  // 9 is the type byte plus the 8-byte id. A shorter length, or one above kMaxFrame, is refused
  // before any of the body is read.
  if (n < 9 || n > kMaxFrame) return false;
  // Grown as the bytes come, so that a length alone reserves no memory.
  frame->clear();
  while (frame->size() < n) {
    const std::size_t have = frame->size();
    // Each step reads at most 1 MiB, so a 3 MiB body takes three resize-and-read rounds and memory
    // only grows as bytes arrive.
    const std::size_t step = std::min<std::size_t>(n - have, 1u << 20);
    frame->resize(have + step);
    if (!ReadAll(fd, frame->data() + have, step)) return false;
  }
  return true;
}

}  // namespace lz::mediaworker
