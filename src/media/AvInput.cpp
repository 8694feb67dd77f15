#include "media/AvInput.h"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace lz::media::detail {

namespace {
constexpr int kAvioBuffer = 64 * 1024;
constexpr int64_t kProbeSize = 2 * 1024 * 1024;
constexpr int64_t kAnalyzeDuration = 2 * AV_TIME_BASE;
}  // namespace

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

int AvInput::ReadPacket(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<AvInput*>(opaque);
  if (self->m_cancel->load()) return AVERROR_EXIT;
  const ReadResult r = self->m_source.Read(self->m_pos, buf, static_cast<std::size_t>(size), *self->m_cancel);
  if (r.size > 0) {
    self->m_pos += r.size;
    return static_cast<int>(r.size);
  }
  if (self->m_cancel->load()) return AVERROR_EXIT;
  if (!r.error.empty()) {
    self->m_readError = r.error;
    return AVERROR(EIO);
  }
  return AVERROR_EOF;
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

int AvInput::Interrupt(void* opaque) { return static_cast<AvInput*>(opaque)->m_cancel->load() ? 1 : 0; }

bool AvInput::Open(std::string* error) {
  // libav's own messages (encoder banners, damaged packets, cancelled reads) stay out of
  // the site's log: failures reach the caller as Chinese text.
  static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
  (void)quiet;
  m_size = m_source.Size();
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
  m_ctx->max_analyze_duration = kAnalyzeDuration;
  m_ctx->interrupt_callback.callback = &AvInput::Interrupt;
  m_ctx->interrupt_callback.opaque = this;
  const std::string name = m_source.Name();
  int err = avformat_open_input(&m_ctx, name.c_str(), nullptr, nullptr);
  if (err < 0) {  // avformat_open_input frees the context on failure
    m_ctx = nullptr;
    if (m_cancel->load()) *error = "已取消";
    else if (!m_readError.empty()) *error = m_readError;
    else *error = "无法识别的文件格式";
    return false;
  }
  err = avformat_find_stream_info(m_ctx, nullptr);
  if (err < 0 || m_cancel->load()) {
    if (m_cancel->load()) *error = "已取消";
    else if (!m_readError.empty()) *error = m_readError;
    else *error = "无法读取文件的音视频信息";
    return false;
  }
  return true;
}

}  // namespace lz::media::detail
