#include "media/AvInput.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace lz::media::detail {

const char* const kDemuxerWhitelist =
    "matroska,webm,mov,mp4,avi,mpegts,flv,live_flv,mpeg,mpegvideo,asf,rm,ogg,mp3,aac,flac,wav,ac3,eac3,dts,"
    "h264,hevc,m4v";

namespace {
constexpr int kAvioBuffer = 64 * 1024;
constexpr int64_t kProbeSize = 2 * 1024 * 1024;
constexpr int64_t kAnalyzeDuration = 2 * AV_TIME_BASE;
// What the format guess reads at most (libavformat's own default).
constexpr int kFormatProbeSize = 1 << 20;
// The first bytes, read before libavformat sees the file.
constexpr std::size_t kHeadBytes = 4096;
// Tracks libavformat sets up; more (a Matroska file's font attachments) are left out.
constexpr int kMaxStreams = 64;
// What opening may read: the head, the analysed packets, and the indexes and
// headers a seek to the end reaches (an MP4 moov, Matroska Cues, an AVI idx1).
constexpr std::uint64_t kOpenBudget = 256u << 20;
// A source of unknown size (a live or endless body) may hold an open this long
// and this many bytes at most.
constexpr std::uint64_t kOpenBudgetUnknownSize = 16u << 20;
constexpr auto kOpenWallUnknownSize = std::chrono::seconds(30);
// Codec setup data beyond this is no real stream's.
constexpr int kMaxExtradata = 4 << 20;

int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
int CloseNothing(AVFormatContext*, AVIOContext*) { return 0; }

// Why a guessed format is not opened.
std::string FormatRefusal(const std::string& name) {
  if (name.find("hls") != std::string::npos || name.find("dash") != std::string::npos)
    return "这是一个播放列表（m3u8/mpd），不是视频文件";
  if (name == "concat") return "这是一个拼接列表（ffconcat），不是视频文件";
  if (name == "sdp" || name == "rtp" || name == "rtsp") return "这是一个网络流描述（SDP），不是视频文件";
  if (name.find("image2") != std::string::npos || name.find("_pipe") != std::string::npos)
    return "这是一张图片，不是视频文件";
  return "不支持的文件格式（" + name + "）";
}
}  // namespace

double BelievableSeconds(std::uint64_t size) {
  constexpr double kMaxSeconds = 72 * 3600.0;
  if (!size) return kMaxSeconds;
  return std::min(kMaxSeconds, std::max(600.0, size / 1000.0));
}

std::string AvErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

AvInput::~AvInput() {
  if (m_ctx) avformat_close_input(&m_ctx);
  if (m_avio) {
    av_freep(&m_avio->buffer);
    avio_context_free(&m_avio);
  }
}

void AvInput::SetBudget(std::uint64_t bytes, std::chrono::steady_clock::duration wall, std::string message) {
  m_budgeted = bytes > 0;
  m_budgetLeft = bytes;
  m_deadline = wall > wall.zero() ? std::chrono::steady_clock::now() + wall : std::chrono::steady_clock::time_point::max();
  m_budgetMessage = std::move(message);
  m_overBudget = false;
}

void AvInput::ClearBudget() {
  m_budgeted = false;
  m_deadline = std::chrono::steady_clock::time_point::max();
}

bool AvInput::PastDeadline() {
  if (m_deadline == std::chrono::steady_clock::time_point::max() || std::chrono::steady_clock::now() < m_deadline)
    return false;
  m_overBudget = true;
  m_readError = m_budgetMessage;
  return true;
}

int AvInput::ReadPacket(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<AvInput*>(opaque);
  if (self->m_cancel->load()) return AVERROR_EXIT;
  if (self->stopped() || self->PastDeadline()) return AVERROR(EIO);
  // A source never gives more than the size it declared.
  if (self->m_size) {
    if (self->m_pos >= self->m_size) return AVERROR_EOF;
    size = static_cast<int>(std::min<std::uint64_t>(size, self->m_size - self->m_pos));
  }
  for (const auto& [offset, bytes] : self->m_held) {
    if (self->m_pos >= offset && self->m_pos < offset + bytes.size()) {
      const std::size_t n = std::min<std::size_t>(size, offset + bytes.size() - self->m_pos);
      std::memcpy(buf, bytes.data() + (self->m_pos - offset), n);
      return self->Handed(self->m_pos, buf, n);
    }
  }
  const ReadResult r = self->m_source.Read(self->m_pos, buf, static_cast<std::size_t>(size), *self->m_cancel);
  if (r.size > 0) {
    if (self->m_budgeted) {
      if (r.size > self->m_budgetLeft) {
        self->m_overBudget = true;
        self->m_readError = self->m_budgetMessage;
        return AVERROR(EIO);
      }
      self->m_budgetLeft -= r.size;
    }
    return self->Handed(self->m_pos, buf, r.size);
  }
  if (self->m_cancel->load()) return AVERROR_EXIT;
  if (!r.error.empty()) {
    self->m_readError = r.error;
    return AVERROR(EIO);
  }
  return AVERROR_EOF;
}

// Bytes about to go to the demuxer, from `offset`: an MP4's fragments are
// checked on their way.
int AvInput::Handed(std::uint64_t offset, const uint8_t* buf, std::size_t n) {
  if (m_fragments) {
    std::string refusal = m_fragments->Feed(offset, reinterpret_cast<const char*>(buf), n);
    if (!refusal.empty()) {
      m_refused = true;  // every later read fails too
      m_readError = std::move(refusal);
      return AVERROR(EIO);
    }
  }
  m_pos = offset + n;
  return static_cast<int>(n);
}

int64_t AvInput::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<AvInput*>(opaque);
  if (whence & AVSEEK_SIZE) return self->m_size ? static_cast<int64_t>(self->m_size) : -1;
  whence &= ~AVSEEK_FORCE;
  int64_t pos;
  switch (whence) {
    case SEEK_SET: pos = offset; break;
    case SEEK_CUR: pos = static_cast<int64_t>(self->m_pos) + offset; break;
    case SEEK_END:
      if (!self->m_size) return -1;
      pos = static_cast<int64_t>(self->m_size) + offset;
      break;
    default: return -1;
  }
  if (pos < 0) return -1;
  self->m_pos = static_cast<std::uint64_t>(pos);
  return pos;
}

int AvInput::Interrupt(void* opaque) {
  auto* self = static_cast<AvInput*>(opaque);
  return self->m_cancel->load() || self->stopped() || self->PastDeadline() ? 1 : 0;
}

// Reads `n` bytes at `offset` from the source (fewer only at its end), for
// the checks made before libavformat opens the file.
bool AvInput::ReadAt(std::uint64_t offset, std::size_t n, std::string* out, std::string* error) {
  out->assign(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    if (m_cancel->load()) {
      *error = "已取消";
      return false;
    }
    if (PastDeadline()) {
      *error = m_readError;
      return false;
    }
    const ReadResult r = m_source.Read(offset + got, out->data() + got, n - got, *m_cancel);
    if (r.size == 0) {
      if (m_cancel->load()) {
        *error = "已取消";
        return false;
      }
      if (!r.error.empty()) {
        *error = r.error;
        return false;
      }
      break;  // the end of the file
    }
    got += r.size;
  }
  out->resize(got);
  return true;
}

bool AvInput::Open(std::string* error) {
  // libav's own messages (encoder banners, damaged packets, cancelled reads) stay out of
  // the site's log: failures reach the caller as Chinese text.
  static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
  (void)quiet;
  m_size = m_source.Size();
  if (m_size) SetBudget(kOpenBudget, {}, "文件头过大，打开文件时读取的数据超出了上限");
  else SetBudget(kOpenBudgetUnknownSize, kOpenWallUnknownSize, "数据源没有尽头，读了很久仍认不出视频格式");

  // The head tells a playlist or manifest served as a video before any
  // demuxer sees it; an MP4's tables are checked against the file's size
  // before libavformat allocates by them.
  std::string head;
  if (!ReadAt(0, kHeadBytes, &head, error)) return false;
  if (head.empty()) {
    *error = "文件是空的";
    return false;
  }
  if (std::string refusal = SniffRefusal(head); !refusal.empty()) {
    *error = std::move(refusal);
    return false;
  }
  m_held.emplace_back(0, head);
  if (LooksLikeMp4(head)) {
    std::uint64_t moovOffset = 0;
    std::string moov;
    const auto read = [this](std::uint64_t offset, std::size_t n, std::string* out, std::string* err) {
      return ReadAt(offset, n, out, err);
    };
    if (!CheckMp4(head, m_size, read, &moovOffset, &moov, error)) return false;
    if (!moov.empty() && moovOffset + moov.size() > head.size()) m_held.emplace_back(moovOffset, std::move(moov));
    m_fragments = std::make_unique<FragmentGuard>(m_size);
  }

  auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBuffer));
  m_avio = avio_alloc_context(buffer, kAvioBuffer, 0, this, &AvInput::ReadPacket, nullptr, &AvInput::Seek);
  m_ctx = avformat_alloc_context();
  if (!m_avio || !m_ctx) {
    if (!m_avio) av_free(buffer);
    *error = "内存不足";
    return false;
  }
  m_ctx->pb = m_avio;
  m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_GENPTS;
  m_ctx->probesize = kProbeSize;
  m_ctx->format_probesize = kFormatProbeSize;
  m_ctx->max_analyze_duration = kAnalyzeDuration;
  m_ctx->max_streams = kMaxStreams;
  m_ctx->interrupt_callback.callback = &AvInput::Interrupt;
  m_ctx->interrupt_callback.opaque = this;
  // Only the bytes of this source are read: no demuxer opens another file or
  // address (a playlist's segments, a manifest's, a concat list's entries).
  m_ctx->format_whitelist = av_strdup(kDemuxerWhitelist);
  m_ctx->protocol_whitelist = av_strdup("none");
  m_ctx->io_open = &RefuseNestedOpen;
  m_ctx->io_close2 = &CloseNothing;
  const std::string name = m_source.Name();

  // The format is guessed here, so that one outside the whitelist is refused
  // with a reason, and handed to the open.
  const AVInputFormat* format = nullptr;
  int err = av_probe_input_buffer2(m_avio, &format, name.c_str(), nullptr, 0, kFormatProbeSize);
  if (err < 0 || !format) {
    if (m_cancel->load()) *error = "已取消";
    else if (!m_readError.empty()) *error = m_readError;
    else *error = "无法识别的文件格式";
    return false;
  }
  if (av_match_list(format->name, kDemuxerWhitelist, ',') <= 0) {
    *error = FormatRefusal(format->name);
    return false;
  }
  err = avformat_open_input(&m_ctx, name.c_str(), format, nullptr);
  if (err < 0) {  // avformat_open_input frees the context on failure
    m_ctx = nullptr;
    if (m_cancel->load()) *error = "已取消";
    else if (!m_readError.empty()) *error = m_readError;
    else *error = "无法识别的文件格式";
    return false;
  }
  err = avformat_find_stream_info(m_ctx, nullptr);
  if (err < 0 || m_cancel->load() || stopped()) {
    if (m_cancel->load()) *error = "已取消";
    else if (!m_readError.empty()) *error = m_readError;
    else *error = "无法读取文件的音视频信息";
    return false;
  }
  for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
    if (m_ctx->streams[i]->codecpar->extradata_size > kMaxExtradata) {
      *error = "文件的编码参数过大，已损坏或是恶意构造的";
      return false;
    }
  }
  // From here on libavformat reads the source itself.
  m_held.clear();
  m_held.shrink_to_fit();
  ClearBudget();
  return true;
}

}  // namespace lz::media::detail
