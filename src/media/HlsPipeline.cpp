#include "media/HlsPipeline.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/AvInput.h"
#include "media/WorkerPool.h"

namespace lz::media {

namespace {

using detail::AvInput;

// Every output timestamp is the source's plus this, so that none is negative
// (B-frames before the first keyframe, audio ahead of the picture).
constexpr double kLeadSeconds = 10;
// A copy plan's segment ends at the first keyframe this far past its start; a
// tail shorter than kMinTail joins the segment before it.
constexpr double kMinTail = 1.0;
// Sound lagging this far behind the picture no longer holds a segment back.
constexpr double kMaxAudioLag = 10;
// How far before a cut a seek in a container without an index lands.
constexpr double kSeekMargin = 3;
// Sound the browser drops becomes Opus, stereo at 48 kHz: the browser decodes
// it in MP4, and libopus encodes it in half the time of libavcodec's AAC
// encoder (the first segment waits for it).
constexpr AVSampleFormat kAudioFormat = AV_SAMPLE_FMT_FLT;
constexpr int kAudioRate = 48000;

double Seconds(int64_t ts, AVRational tb) { return ts == AV_NOPTS_VALUE ? NAN : ts * av_q2d(tb); }

// Deinterlaces a decoded picture whose two fields were taken at different
// moments (a TV recording): the lines of the field shown second are made
// again from the lines of the first one above and below them, so nothing
// moving shows combs. Planar 8-bit pictures only (what MPEG-2, H.264 and
// VC-1 decoders give for TV material); others are left as they are.
// Returns false when the picture could not be made writable.
bool Deinterlace(AVFrame* frame) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & AV_PIX_FMT_FLAG_HWACCEL) || d->comp[0].depth != 8)
    return true;
  // The decoder may still refer to this picture: the copy is changed.
  if (av_frame_make_writable(frame) < 0) return false;
  const int keep = frame->top_field_first ? 0 : 1;  // the line parity of the field kept
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const int h = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
    const int w = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
    const int stride = frame->linesize[p];
    uint8_t* base = frame->data[p];
    if (h < 2) continue;  // a single line: nothing to take from
    for (int y = 1 - keep; y < h; y += 2) {
      uint8_t* line = base + std::ptrdiff_t(y) * stride;
      const uint8_t* above = y > 0 ? line - stride : line + stride;
      const uint8_t* below = y + 1 < h ? line + stride : above;
      for (int x = 0; x < w; ++x) line[x] = uint8_t((above[x] + below[x] + 1) >> 1);
    }
  }
  frame->interlaced_frame = 0;
  return true;
}
int64_t ToTs(double seconds, AVRational tb) { return static_cast<int64_t>(std::llround(seconds / av_q2d(tb))); }

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

// Where the segments start, in source seconds, and how to seek to each.
struct Index {
  std::vector<double> cuts;
  std::vector<int64_t> seekTs;  // in the video stream's time base
  double end = 0;               // source seconds where the last segment ends
  double frame = 1 / 25.0;      // one video frame
  bool exactSeek = false;       // the container's index takes a seek straight to a keyframe

  int SegmentOf(double t) const {  // the segment holding time t (before the first: the first)
    const auto it = std::upper_bound(cuts.begin(), cuts.end(), t);
    return it == cuts.begin() ? 0 : static_cast<int>(it - cuts.begin()) - 1;
  }
  double EndOf(int seg) const {
    return seg + 1 < static_cast<int>(cuts.size()) ? cuts[seg + 1] : std::numeric_limits<double>::infinity();
  }
};

std::string PlaylistText(const Index& index, const std::string& prefix) {
  std::string body;
  double longest = 0;
  char line[64];
  for (size_t i = 0; i < index.cuts.size(); ++i) {
    const double d = (i + 1 < index.cuts.size() ? index.cuts[i + 1] : index.end) - index.cuts[i];
    longest = std::max(longest, d);
    std::snprintf(line, sizeof line, "#EXTINF:%.6f,\n", d);
    body += line;
    body += prefix + std::to_string(i) + ".m4s\n";
  }
  std::string out = "#EXTM3U\n#EXT-X-VERSION:7\n";
  out += "#EXT-X-TARGETDURATION:" + std::to_string(static_cast<int>(std::ceil(longest - 1e-6))) + "\n";
  out += "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n";
  out += "#EXT-X-MAP:URI=\"" + prefix + "init.mp4\"\n";
  out += body;
  out += "#EXT-X-ENDLIST\n";
  return out;
}

// Offset of the first top-level 'moof' box: what comes before it is the init segment.
size_t FirstMoof(const std::string& bytes) {
  size_t pos = 0;
  while (pos + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    uint64_t size = (uint64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    if (std::memcmp(p + 4, "moof", 4) == 0) return pos;
    if (size == 1 && pos + 16 <= bytes.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | p[8 + i];
    }
    if (size < 8) break;
    pos += size;
  }
  return bytes.size();
}

// Reads the keyframes of the video stream (the container has no index, or no
// duration): reads the whole file, other streams discarded.
bool ScanKeyframes(AvInput& input, int vIn, const std::atomic<bool>& cancel, std::vector<int64_t>* keys,
                   double* end, std::string* error) {
  AVFormatContext* in = input.ctx();
  std::vector<AVDiscard> saved;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    saved.push_back(in->streams[i]->discard);
    if (static_cast<int>(i) != vIn) in->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVRational tb = in->streams[vIn]->time_base;
  PacketPtr pkt(av_packet_alloc());
  bool ok = true;
  for (;;) {
    if (cancel.load()) {
      *error = "已取消";
      ok = false;
      break;
    }
    const int err = av_read_frame(in, pkt.get());
    if (input.stopped()) {  // an endless source, a refused fragment
      *error = input.readError();
      ok = false;
      break;
    }
    if (err == AVERROR_EXIT) {
      *error = "已取消";
      ok = false;
      break;
    }
    if (err < 0) break;  // end of file (or a damaged tail: what was read stands)
    if (pkt->stream_index == vIn) {
      const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts != AV_NOPTS_VALUE) {
        if (pkt->flags & AV_PKT_FLAG_KEY) keys->push_back(ts);
        *end = std::max(*end, Seconds(ts + pkt->duration, tb));
      }
    }
    av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < in->nb_streams; ++i) in->streams[i]->discard = saved[i];
  std::sort(keys->begin(), keys->end());
  keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
  return ok;
}

// Only these containers carry a keyframe index of the whole file (Cues,
// stss, idx1, the ASF index); what others hold is what the probe has read.
bool IndexedFormat(const AVFormatContext* in) {
  const std::string format = in->iformat->name;
  return format.rfind("matroska", 0) == 0 || format.rfind("mov,", 0) == 0 || format == "avi" || format == "asf";
}

// Whether the demuxer can be moved back to the file's first byte and read on
// from there: streams of packets such as MPEG-TS, FLV or MPEG-PS, not the
// indexed containers, whose start is a header of the whole file.
bool RestartsAtFirstByte(const AVFormatContext* in) {
  return !(in->iformat->flags & AVFMT_NO_BYTE_SEEK) && !IndexedFormat(in);
}

// A source of unknown size (a body without a length) is read this far at
// most looking for its end: an endless one fails instead of holding a worker.
constexpr std::uint64_t kScanBudgetUnknownSize = 1ull << 30;
constexpr const char* kEndless = "数据源没有给出长度，读了 1 GB 仍未读完，无法确定视频长度";

// Scans the file from its start: with the open demuxer moved back to the
// first byte (no second open and analysis, no more upstream transfers for
// them), or with a demuxer of its own where it cannot be moved there.

bool ScanFromStart(ByteSource& source, AvInput& input, int vIn, const std::atomic<bool>& cancel,
                   std::vector<int64_t>* keys, double* end, std::string* error) {
  AVFormatContext* in = input.ctx();
  if (RestartsAtFirstByte(in) && av_seek_frame(in, -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
    if (!input.size()) input.SetBudget(kScanBudgetUnknownSize, {}, kEndless);
    const bool ok = ScanKeyframes(input, vIn, cancel, keys, end, error);
    input.ClearBudget();
    return ok;
  }
  AvInput scan(source, cancel);
  if (!scan.Open(error)) return false;
  if (vIn >= static_cast<int>(scan.ctx()->nb_streams)) {
    *error = "文件内容与探测结果不符";
    return false;
  }
  if (!scan.size()) scan.SetBudget(kScanBudgetUnknownSize, {}, kEndless);
  return ScanKeyframes(scan, vIn, cancel, keys, end, error);
}

// A file of `size` bytes (0: unknown) holds at most this many segments: a
// segment's keyframe and its share of the sound take 2 KB at the least.
size_t MaxSegments(std::uint64_t size, const HlsOptions& opt) {
  const double longest = detail::BelievableSeconds(size) / std::max(0.5, opt.segmentSeconds) + 64;
  return static_cast<size_t>(std::min<double>(longest, size ? 256 + size / 2048.0 : longest));
}

// Keeps every k-th cut so that at most `max` remain (segments get longer,
// cuts stay on keyframes).
void ThinCuts(Index* index, size_t max) {
  if (index->cuts.size() <= max) return;
  const size_t k = (index->cuts.size() + max - 1) / max;
  size_t w = 0;
  for (size_t r = 0; r < index->cuts.size(); r += k, ++w) {
    index->cuts[w] = index->cuts[r];
    index->seekTs[w] = index->seekTs[r];
  }
  index->cuts.resize(w);
  index->seekTs.resize(w);
}

// The shortest length of segment `n`: short at first, doubling up to the full length.
double SegmentLength(const HlsOptions& opt, size_t n) {
  const double first = opt.firstSegmentSeconds > 0 ? std::min(opt.firstSegmentSeconds, opt.segmentSeconds)
                                                   : opt.segmentSeconds;
  return std::min(opt.segmentSeconds, std::ldexp(first, static_cast<int>(std::min<size_t>(n, 16))));
}

bool BuildIndex(ByteSource& source, AvInput& input, const Plan& plan, const HlsOptions& opt,
                const std::atomic<bool>& cancel, Index* index, bool* inputMoved, std::string* error) {
  AVFormatContext* in = input.ctx();
  const int vIn = plan.videoStream;
  if (vIn < 0 || vIn >= static_cast<int>(in->nb_streams)) {
    *error = "文件里没有视频画面";
    return false;
  }
  AVStream* st = in->streams[vIn];
  const AVRational tb = st->time_base;
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) index->frame = 1 / av_q2d(st->avg_frame_rate);
  else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) index->frame = 1 / av_q2d(st->r_frame_rate);
  double start = 0;
  if (st->start_time != AV_NOPTS_VALUE) start = Seconds(st->start_time, tb);
  else if (in->start_time != AV_NOPTS_VALUE) start = in->start_time / double(AV_TIME_BASE);
  double end = 0;
  if (in->duration > 0) end = (in->start_time != AV_NOPTS_VALUE ? in->start_time : 0) / double(AV_TIME_BASE) +
                              in->duration / double(AV_TIME_BASE);
  else if (st->duration > 0) end = start + Seconds(st->duration, tb);
  // A duration the file's size cannot hold is not believed: the playlist
  // follows the keyframes found instead (or a read of the file).
  const double believable = detail::BelievableSeconds(input.size());
  const double last = start + believable;
  const bool headerBelieved = end - start <= believable;
  if (!headerBelieved) end = 0;

  std::vector<int64_t> keys;  // keyframe timestamps in `tb`, as the index holds them
  double keyOffset = 0;       // seconds from an index timestamp to the keyframe's presentation time
  if (plan.copyVideo) {
    auto readIndex = [&] {
      keys.clear();
      const int n = avformat_index_get_entries_count(st);
      for (int i = 0; i < n; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && (e->flags & AVINDEX_KEYFRAME)) keys.push_back(e->timestamp);
      }
    };
    const std::string format = in->iformat->name;
    const bool indexedFormat = IndexedFormat(in);
    if (indexedFormat) readIndex();
    if (indexedFormat && keys.size() < 2 && format.rfind("matroska", 0) == 0) {
      // Matroska reads its Cues on the first seek.
      av_seek_frame(in, vIn, st->start_time != AV_NOPTS_VALUE ? st->start_time : 0, AVSEEK_FLAG_BACKWARD);
      *inputMoved = true;
      readIndex();
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Index entries past what the file can play are not believed either.
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](int64_t k) { return !(Seconds(k, tb) <= last); }),
               keys.end());
    // Without a believable duration the file is read through for its end
    // (and its keyframes), as one without an index.
    const bool indexed = headerBelieved && (keys.size() >= 2 ||
                                            (keys.size() == 1 && end > 0 && end - start < 2 * opt.segmentSeconds));
    index->exactSeek = indexedFormat && indexed;
    if (indexed) {
      // Some containers index decode times (MP4), others presentation times
      // (Matroska): the first keyframe's packet tells which.
      if (*inputMoved) avformat_seek_file(in, vIn, INT64_MIN, keys[0], keys[0], 0);
      *inputMoved = true;
      PacketPtr pkt(av_packet_alloc());
      for (int guard = 0; guard < 2000 && av_read_frame(in, pkt.get()) >= 0; ++guard) {
        const bool hit = pkt->stream_index == vIn && (pkt->flags & AV_PKT_FLAG_KEY);
        if (hit && pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE) {
          const double half = index->frame / 2;
          const double k0 = Seconds(keys[0], tb);
          if (std::fabs(Seconds(pkt->pts, tb) - k0) > half && std::fabs(Seconds(pkt->dts, tb) - k0) <= half)
            keyOffset = Seconds(pkt->pts - pkt->dts, tb);
        }
        av_packet_unref(pkt.get());
        if (hit) break;
      }
    } else {
      keys.clear();
      double scanEnd = 0;
      *inputMoved = true;
      if (!ScanFromStart(source, input, vIn, cancel, &keys, &scanEnd, error)) return false;
      end = std::max(end, std::min(scanEnd, last));
      keys.erase(std::remove_if(keys.begin(), keys.end(), [&](int64_t k) { return !(Seconds(k, tb) <= last); }),
                 keys.end());
    }
    if (keys.empty()) {
      *error = "视频里找不到关键帧";
      return false;
    }
    double last = -std::numeric_limits<double>::infinity();
    for (const int64_t k : keys) {
      const double t = Seconds(k, tb) + keyOffset;
      if (index->cuts.empty() || t - last >= SegmentLength(opt, index->cuts.size() - 1) - index->frame / 2) {
        index->cuts.push_back(t);
        index->seekTs.push_back(k);
        last = t;
      }
    }
  } else {
    const std::string format = in->iformat->name;
    index->exactSeek = format.rfind("matroska", 0) == 0 || format.rfind("mov,", 0) == 0 || format == "avi";
    if (end <= start) {  // no duration in the container: read it through
      std::vector<int64_t> unused;
      *inputMoved = true;
      if (!ScanFromStart(source, input, vIn, cancel, &unused, &end, error)) return false;
      end = std::min(end, last);
    }
    // The count is capped too: far from zero a second may vanish in rounding.
    const size_t most = MaxSegments(input.size(), opt) * 2;
    for (double t = start; (t < end || index->cuts.empty()) && index->cuts.size() < most;
         t += SegmentLength(opt, index->cuts.size() - 1)) {
      index->cuts.push_back(t);
      index->seekTs.push_back(ToTs(t, tb));
    }
  }
  ThinCuts(index, MaxSegments(input.size(), opt));
  if (end <= index->cuts.front()) end = index->cuts.back() + opt.segmentSeconds;
  while (index->cuts.size() > 1 && end - index->cuts.back() < kMinTail) {
    index->cuts.pop_back();
    index->seekTs.pop_back();
  }
  index->end = end;
  return true;
}

// One run of the pipeline: from a segment onwards, demuxing, transcoding where
// the plan says, and muxing fragment by fragment. Lives on the worker side only.
class Run {
 public:
  Run(AVFormatContext* in, const Index& index, const Plan& plan, const HlsOptions& opt,
      const std::atomic<bool>& cancel)
      : m_in(in), m_index(index), m_plan(plan), m_opt(opt), m_cancel(cancel) {}
  ~Run() {
    if (m_out) {
      if (m_out->pb) {
        av_freep(&m_out->pb->buffer);
        avio_context_free(&m_out->pb);
      }
      avformat_free_context(m_out);
    }
    sws_freeContext(m_sws);
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_swrLayout);
    av_bsf_free(&m_adts);
    if (m_fifo) av_audio_fifo_free(m_fifo);
  }

  int next() const { return m_cur; }

  // The init segment, when the header gave it (see OpenMuxer); Produce gives
  // it with the first fragment otherwise.
  bool TakeInit(std::string* init) {
    if (m_initTaken || !m_moovWithHeader) return false;
    avio_flush(m_out->pb);
    if (m_bytes.empty() || FirstMoof(m_bytes) < m_bytes.size()) return false;
    *init = std::move(m_bytes);
    m_bytes.clear();
    m_initTaken = true;
    return true;
  }

  bool Start(int seg, bool seek, std::string* error) {
    m_start = m_cur = seg;
    m_vIn = m_plan.videoStream;
    m_aIn = m_plan.audioStream;
    m_vTb = m_in->streams[m_vIn]->time_base;
    if (m_aIn >= 0) m_aTb = m_in->streams[m_aIn]->time_base;
    for (unsigned i = 0; i < m_in->nb_streams; ++i)
      m_in->streams[i]->discard =
          static_cast<int>(i) == m_vIn || static_cast<int>(i) == m_aIn ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (seek) {
      // Without an index (MPEG-TS, FLV) libavformat finds a place by bisecting
      // timestamps and may land just past the keyframe: land early and read up to it.
      const int64_t ts = m_index.seekTs[seg] - (m_index.exactSeek ? 0 : ToTs(kSeekMargin, m_vTb));
      // The first segment of such a file: from its first byte, without the bisecting.
      const bool fromStart = seg == 0 && !m_index.exactSeek && RestartsAtFirstByte(m_in) &&
                             av_seek_frame(m_in, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
      if (!fromStart && avformat_seek_file(m_in, m_vIn, INT64_MIN, ts, ts, 0) < 0 &&
          avformat_seek_file(m_in, m_vIn, INT64_MIN, ts, INT64_MAX, 0) < 0 &&
          av_seek_frame(m_in, -1, 0, AVSEEK_FLAG_BYTE) < 0) {
        *error = "无法跳转到这个位置";
        return false;
      }
    }
    if (!OpenCodecs(error)) return false;
    if (m_aIn >= 0 && m_plan.copyAudio) {
      // AAC from MPEG-TS comes with ADTS headers; MP4 wants them stripped.
      const AVCodecParameters* par = m_in->streams[m_aIn]->codecpar;
      if (par->codec_id == AV_CODEC_ID_AAC && par->extradata_size == 0) {
        const AVBitStreamFilter* f = av_bsf_get_by_name("aac_adtstoasc");
        if (!f || av_bsf_alloc(f, &m_adts) < 0 || avcodec_parameters_copy(m_adts->par_in, par) < 0 ||
            (m_adts->time_base_in = m_aTb, av_bsf_init(m_adts) < 0)) {
          *error = "无法转换音频";
          return false;
        }
      }
    }
    return OpenMuxer(error);
  }

  // Makes segment next(): its bytes in *segment; the first one of a run also
  // gives the init segment.
  bool Produce(std::string* segment, std::string* init, std::string* error) {
    PacketPtr pkt(av_packet_alloc());
    while (!Ready()) {
      if (m_cancel.load()) {
        *error = "已取消";
        return false;
      }
      const int err = av_read_frame(m_in, pkt.get());
      if (err == AVERROR_EXIT || m_cancel.load()) {
        *error = "已取消";
        return false;
      }
      if (err == AVERROR(EIO)) {
        *error = "读取文件失败";
        return false;
      }
      if (err < 0) {
        if (!Drain(error)) return false;
        m_eof = true;
        continue;
      }
      const bool ok = pkt->stream_index == m_vIn   ? Video(pkt.get(), error)
                      : pkt->stream_index == m_aIn ? Audio(pkt.get(), error)
                                                   : true;
      av_packet_unref(pkt.get());
      if (!ok) return false;
    }
    return Mux(segment, init, error);
  }

 private:
  double Half() const { return m_index.frame / 2; }

  bool Ready() const {
    if (m_eof) return true;
    const double end = m_index.EndOf(m_cur);
    if (!std::isfinite(end)) return false;
    if (m_videoSeg <= m_cur) return false;
    return m_aIn < 0 || m_audioHead >= end || m_videoHead > end + kMaxAudioLag;
  }

  bool OpenCodecs(std::string* error) {
    AVStream* vs = m_in->streams[m_vIn];
    if (!m_plan.copyVideo) {
      const AVCodec* dec = avcodec_find_decoder(vs->codecpar->codec_id);
      const AVCodec* enc = avcodec_find_encoder_by_name("libx264");
      if (!dec || !enc) {
        *error = dec ? "缺少 H.264 编码器" : "无法解码这个视频编码";
        return false;
      }
      m_vDec.reset(avcodec_alloc_context3(dec));
      avcodec_parameters_to_context(m_vDec.get(), vs->codecpar);
      m_vDec->pkt_timebase = m_vTb;
      m_vDec->thread_count = 2;
      if (avcodec_open2(m_vDec.get(), dec, nullptr) < 0) {
        *error = "无法解码这个视频编码";
        return false;
      }
      m_vEnc.reset(avcodec_alloc_context3(enc));
      m_vEnc->width = m_plan.outWidth > 0 ? m_plan.outWidth : vs->codecpar->width;
      m_vEnc->height = m_plan.outHeight > 0 ? m_plan.outHeight : vs->codecpar->height;
      m_vEnc->pix_fmt = AV_PIX_FMT_YUV420P;
      m_vEnc->time_base = m_vTb;
      m_vEnc->framerate = av_d2q(1 / m_index.frame, 100000);
      m_vEnc->sample_aspect_ratio = vs->codecpar->sample_aspect_ratio;
      m_vEnc->gop_size = std::max(1, static_cast<int>(std::lround(2 * m_opt.segmentSeconds / m_index.frame)));
      m_vEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      m_vEnc->thread_count = 2;
      const bool hd = m_vEnc->height > 720;
      m_vEnc->rc_max_rate = hd ? 8000000 : 4000000;
      m_vEnc->rc_buffer_size = static_cast<int>(m_vEnc->rc_max_rate * 2);
      AVDictionary* o = nullptr;
      av_dict_set(&o, "preset", m_opt.fasterEncode ? "ultrafast" : "veryfast", 0);
      av_dict_set(&o, "crf", "23", 0);
      av_dict_set(&o, "forced-idr", "1", 0);
      const int err = avcodec_open2(m_vEnc.get(), enc, &o);
      av_dict_free(&o);
      if (err < 0) {
        *error = "无法启动视频编码";
        return false;
      }
      m_frame.reset(av_frame_alloc());
    }
    if (m_aIn >= 0 && !m_plan.copyAudio) {
      AVStream* as = m_in->streams[m_aIn];
      const AVCodec* dec = avcodec_find_decoder(as->codecpar->codec_id);
      const AVCodec* enc = avcodec_find_encoder_by_name("libopus");
      if (!dec || !enc) {
        *error = dec ? "缺少音频编码器" : "无法解码这个音频编码";
        return false;
      }
      m_aDec.reset(avcodec_alloc_context3(dec));
      avcodec_parameters_to_context(m_aDec.get(), as->codecpar);
      m_aDec->pkt_timebase = m_aTb;
      if (avcodec_open2(m_aDec.get(), dec, nullptr) < 0) {
        *error = "无法解码这个音频编码";
        return false;
      }
      const int rate = kAudioRate;
      m_aEnc.reset(avcodec_alloc_context3(enc));
      m_aEnc->sample_fmt = kAudioFormat;
      m_aEnc->sample_rate = rate;
      av_channel_layout_default(&m_aEnc->ch_layout, 2);
      m_aEnc->bit_rate = 128000;
      m_aEnc->time_base = AVRational{1, rate};
      m_aEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      if (avcodec_open2(m_aEnc.get(), enc, nullptr) < 0) {
        *error = "无法启动音频编码";
        return false;
      }
      m_fifo = av_audio_fifo_alloc(kAudioFormat, 2, 4096);
      m_aFrame.reset(av_frame_alloc());
    }
    return true;
  }

  static int WriteOut(void* opaque, uint8_t* buf, int size) {
    static_cast<std::string*>(opaque)->append(reinterpret_cast<const char*>(buf), size);
    return size;
  }

  bool OpenMuxer(std::string* error) {
    if (avformat_alloc_output_context2(&m_out, nullptr, "mp4", nullptr) < 0) {
      *error = "内存不足";
      return false;
    }
    auto addStream = [&](int inIndex, AVCodecContext* enc) -> int {
      AVStream* os = avformat_new_stream(m_out, nullptr);
      if (!os) return -1;
      if (enc) {
        avcodec_parameters_from_context(os->codecpar, enc);
        os->time_base = enc->time_base;
      } else {
        avcodec_parameters_copy(os->codecpar, m_in->streams[inIndex]->codecpar);
        os->codecpar->codec_tag = 0;
        os->time_base = m_in->streams[inIndex]->time_base;
      }
      os->disposition = AV_DISPOSITION_DEFAULT;
      return os->index;
    };
    m_vOut = addStream(m_vIn, m_vEnc.get());
    if (m_aIn >= 0) m_aOut = addStream(m_aIn, m_aEnc.get());
    auto* buffer = static_cast<unsigned char*>(av_malloc(64 * 1024));
    m_out->pb = avio_alloc_context(buffer, 64 * 1024, 1, &m_bytes, nullptr, &Run::WriteOut, nullptr);
    if (m_vOut < 0 || (m_aIn >= 0 && m_aOut < 0) || !m_out->pb) {
      if (!m_out->pb) av_free(buffer);
      *error = "内存不足";
      return false;
    }
    AVDictionary* o = nullptr;
    // Fragments cut by us; timestamps kept as they come, with no edit list.
    // The moov is written with the header, so that the player has the init
    // segment while the first fragment is made, unless a stream's setup comes
    // with its first packets (copied AC-3, AAC with ADTS headers): then it
    // waits for them.
    m_moovWithHeader = m_out->streams[m_vOut]->codecpar->extradata_size > 0 &&
                       (m_aOut < 0 || (m_out->streams[m_aOut]->codecpar->extradata_size > 0 && !m_adts));
    av_dict_set(&o, "movflags",
                m_moovWithHeader ? "+frag_custom+empty_moov+default_base_moof+frag_discont"
                                 : "+frag_custom+empty_moov+default_base_moof+delay_moov+frag_discont",
                0);
    av_dict_set(&o, "use_editlist", "0", 0);
    av_dict_set(&o, "avoid_negative_ts", "disabled", 0);
    const int err = avformat_write_header(m_out, &o);
    av_dict_free(&o);
    if (err < 0) {
      *error = "无法生成视频分段：" + detail::AvErrorText(err);
      return false;
    }
    return true;
  }

  struct Held {
    PacketPtr pkt;
    AVRational tb;
    int out;
  };

  void Keep(int seg, AVPacket* pkt, AVRational tb, int out) {
    if (seg < m_cur) return;  // belongs to a segment already made (or before this run's start)
    Held h{PacketPtr(av_packet_clone(pkt)), tb, out};
    (out == m_vOut ? m_videoBuckets : m_audioBuckets)[seg].push_back(std::move(h));
  }

  // A video packet (copied or encoded): a keyframe at or past a cut starts that segment.
  void VideoOut(AVPacket* pkt, AVRational tb) {
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE) return;
    const double t = Seconds(ts, tb);
    m_videoHead = std::max(m_videoHead, t);
    if (pkt->flags & AV_PKT_FLAG_KEY) {
      const int k = m_index.SegmentOf(t + Half());
      if (k >= m_start && k > m_videoSeg) m_videoSeg = k;
    }
    if (m_videoSeg < 0) return;  // nothing before this run's first keyframe
    pkt->pts = ts;
    if (pkt->duration <= 0) pkt->duration = std::max<int64_t>(1, ToTs(m_index.frame, tb));
    Keep(m_videoSeg, pkt, tb, m_vOut);
  }

  void AudioOut(AVPacket* pkt, AVRational tb) {
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE) return;
    const double t = Seconds(ts, tb);
    m_audioHead = std::max(m_audioHead, t);
    const int k = m_index.SegmentOf(t);
    if (m_start > 0 && t < m_index.cuts[m_start]) return;
    Keep(k, pkt, tb, m_aOut);
  }

  bool Video(AVPacket* pkt, std::string* error) {
    if (!m_vDec) {
      VideoOut(pkt, m_vTb);
      return true;
    }
    if (avcodec_send_packet(m_vDec.get(), pkt) < 0) return true;  // a damaged packet: skip it
    return ReceiveVideoFrames(error);
  }

  bool ReceiveVideoFrames(std::string* error) {
    for (;;) {
      const int err = avcodec_receive_frame(m_vDec.get(), m_frame.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) return true;
      const bool ok = EncodeVideo(m_frame.get(), error);
      av_frame_unref(m_frame.get());
      if (!ok) return false;
    }
  }

  bool EncodeVideo(AVFrame* frame, std::string* error) {
    const int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return true;
    const double t = Seconds(ts, m_vTb);
    if (!m_sawKey) {  // after a seek, pictures before the first keyframe are broken
      if (!frame->key_frame && frame->pict_type != AV_PICTURE_TYPE_I) return true;
      m_sawKey = true;
    }
    if (t < m_index.cuts[m_start] - Half() && m_start > 0) return true;  // decoded only to reach the cut
    if (frame->interlaced_frame && !Deinterlace(frame)) {
      *error = "内存不足";
      return false;
    }
    if (!m_sws || frame->width != m_swsW || frame->height != m_swsH || frame->format != m_swsFmt) {
      sws_freeContext(m_sws);
      m_sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), m_vEnc->width,
                             m_vEnc->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      m_swsW = frame->width;
      m_swsH = frame->height;
      m_swsFmt = frame->format;
      if (!m_sws) {
        *error = "无法缩放视频画面";
        return false;
      }
    }
    FramePtr out(av_frame_alloc());
    out->format = AV_PIX_FMT_YUV420P;
    out->width = m_vEnc->width;
    out->height = m_vEnc->height;
    if (av_frame_get_buffer(out.get(), 0) < 0) {
      *error = "内存不足";
      return false;
    }
    sws_scale(m_sws, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    out->pts = ts;
    if (m_nextKey >= 0 && m_nextKey < static_cast<int>(m_index.cuts.size()) && t >= m_index.cuts[m_nextKey] - Half()) {
      out->pict_type = AV_PICTURE_TYPE_I;  // every segment starts with an IDR frame
      m_nextKey = m_index.SegmentOf(t + Half()) + 1;
    } else if (m_nextKey < 0) {
      out->pict_type = AV_PICTURE_TYPE_I;
      m_nextKey = m_index.SegmentOf(t + Half()) + 1;
    }
    return SendVideo(out.get(), error);
  }

  bool SendVideo(AVFrame* frame, std::string* error) {
    if (avcodec_send_frame(m_vEnc.get(), frame) < 0) {
      *error = "视频编码失败";
      return false;
    }
    PacketPtr pkt(av_packet_alloc());
    for (;;) {
      const int err = avcodec_receive_packet(m_vEnc.get(), pkt.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) {
        *error = "视频编码失败";
        return false;
      }
      VideoOut(pkt.get(), m_vEnc->time_base);
      av_packet_unref(pkt.get());
    }
  }

  bool Audio(AVPacket* pkt, std::string* error) {
    if (m_adts) {
      if (av_bsf_send_packet(m_adts, pkt) < 0) return true;  // a damaged packet: skip it
      while (av_bsf_receive_packet(m_adts, pkt) >= 0) {
        AudioOut(pkt, m_aTb);
        av_packet_unref(pkt);
      }
      return true;
    }
    if (!m_aDec) {
      AudioOut(pkt, m_aTb);
      return true;
    }
    if (avcodec_send_packet(m_aDec.get(), pkt) < 0) return true;  // a damaged packet: skip it
    return ReceiveAudioFrames(error);
  }

  bool ReceiveAudioFrames(std::string* error) {
    for (;;) {
      const int err = avcodec_receive_frame(m_aDec.get(), m_aFrame.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) return true;
      const bool ok = ResampleAudio(m_aFrame.get(), error);
      av_frame_unref(m_aFrame.get());
      if (!ok) return false;
    }
  }

  bool ResampleAudio(AVFrame* frame, std::string* error) {
    const int rate = m_aEnc->sample_rate;
    const int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return true;
    const double t = Seconds(ts, m_aTb);
    const double dur = frame->sample_rate > 0 ? double(frame->nb_samples) / frame->sample_rate : 0;
    if (m_start > 0 && t + dur <= m_index.cuts[m_start]) return true;  // before this run's first segment
    if (!m_swr || frame->sample_rate != m_swrRate || frame->format != m_swrFmt ||
        av_channel_layout_compare(&frame->ch_layout, &m_swrLayout) != 0) {
      swr_free(&m_swr);
      av_channel_layout_uninit(&m_swrLayout);
      av_channel_layout_copy(&m_swrLayout, &frame->ch_layout);
      if (m_swrLayout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&m_swrLayout, m_swrLayout.nb_channels);
      m_swrRate = frame->sample_rate;
      m_swrFmt = frame->format;
      if (swr_alloc_set_opts2(&m_swr, &m_aEnc->ch_layout, kAudioFormat, rate, &m_swrLayout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(m_swr) < 0) {
        *error = "无法转换音频";
        return false;
      }
    }
    // Output timestamps count samples, re-anchored on the source's when they drift apart.
    const int64_t want = av_rescale_q(ts, m_aTb, AVRational{1, rate});
    const int64_t have = m_aNext + av_audio_fifo_size(m_fifo);
    if (m_aNext == AV_NOPTS_VALUE || std::llabs(want - have) > rate / 5) m_aNext = want - av_audio_fifo_size(m_fifo);
    return Convert(frame->extended_data, frame->nb_samples, error);
  }

  bool Convert(uint8_t** data, int samples, std::string* error) {
    const int outMax = swr_get_out_samples(m_swr, samples);
    if (outMax <= 0) return EncodeAudio(false, error);
    uint8_t** out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, 2, outMax, kAudioFormat, 0) < 0) {
      *error = "内存不足";
      return false;
    }
    const int n = swr_convert(m_swr, out, outMax, const_cast<const uint8_t**>(data), samples);
    if (n > 0) av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(out), n);
    av_freep(&out[0]);
    av_freep(&out);
    return EncodeAudio(false, error);
  }

  bool EncodeAudio(bool flush, std::string* error) {
    const int size = m_aEnc->frame_size > 0 ? m_aEnc->frame_size : 1024;
    while (av_audio_fifo_size(m_fifo) >= size || (flush && av_audio_fifo_size(m_fifo) > 0)) {
      const int n = std::min(size, av_audio_fifo_size(m_fifo));
      FramePtr f(av_frame_alloc());
      f->nb_samples = n;
      f->format = kAudioFormat;
      f->sample_rate = m_aEnc->sample_rate;
      av_channel_layout_copy(&f->ch_layout, &m_aEnc->ch_layout);
      if (av_frame_get_buffer(f.get(), 0) < 0) {
        *error = "内存不足";
        return false;
      }
      av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(f->data), n);
      f->pts = m_aNext;
      m_aNext += n;
      if (!SendAudio(f.get(), error)) return false;
    }
    return !flush || SendAudio(nullptr, error);
  }

  bool SendAudio(AVFrame* frame, std::string* error) {
    if (avcodec_send_frame(m_aEnc.get(), frame) < 0) {
      *error = "音频编码失败";
      return false;
    }
    PacketPtr pkt(av_packet_alloc());
    for (;;) {
      const int err = avcodec_receive_packet(m_aEnc.get(), pkt.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) {
        *error = "音频编码失败";
        return false;
      }
      AudioOut(pkt.get(), m_aEnc->time_base);
      av_packet_unref(pkt.get());
    }
  }

  // End of input: empties the decoders and encoders into the segments.
  bool Drain(std::string* error) {
    if (m_vDec) {
      avcodec_send_packet(m_vDec.get(), nullptr);
      if (!ReceiveVideoFrames(error)) return false;
      if (!SendVideo(nullptr, error)) return false;
    }
    if (m_aDec) {
      avcodec_send_packet(m_aDec.get(), nullptr);
      if (!ReceiveAudioFrames(error)) return false;
      if (m_swr && !Convert(nullptr, 0, error)) return false;
      if (!EncodeAudio(true, error)) return false;
    }
    return true;
  }

  bool Write(Held& h) {
    AVPacket* p = h.pkt.get();
    const AVRational otb = m_out->streams[h.out]->time_base;
    const int64_t lead = ToTs(kLeadSeconds, otb);
    if (p->pts != AV_NOPTS_VALUE) p->pts = av_rescale_q(p->pts, h.tb, otb) + lead;
    if (p->dts != AV_NOPTS_VALUE) p->dts = av_rescale_q(p->dts, h.tb, otb) + lead;
    else p->dts = p->pts;
    if (p->duration > 0) p->duration = av_rescale_q(p->duration, h.tb, otb);
    p->stream_index = h.out;
    p->pos = -1;
    return av_write_frame(m_out, p) >= 0;
  }

  // Copied video: decode times from the presentation order. Containers such as
  // Matroska store none, and a copied stream must keep them rising across
  // segments: the sorted presentation times, moved back by the reordering depth.
  void DecodeTimes(std::vector<Held>& video) {
    std::vector<int64_t> sorted;
    for (const Held& h : video) sorted.push_back(h.pkt->pts);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < video.size(); ++i) m_dtsDelay = std::max(m_dtsDelay, sorted[i] - video[i].pkt->pts);
    for (size_t i = 0; i < video.size(); ++i) {
      int64_t dts = sorted[i] - m_dtsDelay;
      if (m_lastDts != AV_NOPTS_VALUE && dts <= m_lastDts) dts = m_lastDts + 1;
      video[i].pkt->dts = std::min(dts, video[i].pkt->pts);
      m_lastDts = video[i].pkt->dts;
    }
  }

  bool Mux(std::string* segment, std::string* init, std::string* error) {
    bool ok = true;
    if (m_plan.copyVideo) {
      if (auto it = m_videoBuckets.find(m_cur); it != m_videoBuckets.end()) DecodeTimes(it->second);
    }
    for (auto* buckets : {&m_videoBuckets, &m_audioBuckets}) {
      auto it = buckets->find(m_cur);
      if (it == buckets->end()) continue;
      for (Held& h : it->second) ok = Write(h) && ok;
      buckets->erase(it);
    }
    if (av_write_frame(m_out, nullptr) < 0) ok = false;
    avio_flush(m_out->pb);
    if (ok && !m_initTaken && FirstMoof(m_bytes) >= m_bytes.size()) {
      // With a delayed moov the first flush writes only the moov; the next one the fragment.
      if (av_write_frame(m_out, nullptr) < 0) ok = false;
      avio_flush(m_out->pb);
    }
    if (!ok) {
      *error = "无法生成视频分段";
      return false;
    }
    if (!m_initTaken) {  // the first fragment of a run comes after the moov
      const size_t split = FirstMoof(m_bytes);
      if (split == 0 || split >= m_bytes.size()) {
        *error = "这一段视频没有内容";
        return false;
      }
      *init = m_bytes.substr(0, split);
      m_bytes.erase(0, split);
      m_initTaken = true;
    }
    if (FirstMoof(m_bytes) >= m_bytes.size()) {  // nothing of it in the file (shorter than its index said)
      *error = "这一段视频没有内容";
      return false;
    }
    *segment = std::move(m_bytes);
    m_bytes.clear();
    ++m_cur;
    return true;
  }

  AVFormatContext* m_in;
  const Index& m_index;
  const Plan& m_plan;
  const HlsOptions& m_opt;
  const std::atomic<bool>& m_cancel;

  int m_start = 0, m_cur = 0;
  int m_vIn = -1, m_aIn = -1;
  AVRational m_vTb{1, 1000}, m_aTb{1, 1000};
  int m_videoSeg = -1;  // the segment of the last cut the picture has passed
  double m_videoHead = -std::numeric_limits<double>::infinity();
  double m_audioHead = -std::numeric_limits<double>::infinity();
  bool m_eof = false;
  std::map<int, std::vector<Held>> m_videoBuckets, m_audioBuckets;

  CodecPtr m_vDec, m_vEnc, m_aDec, m_aEnc;
  FramePtr m_frame, m_aFrame;
  SwsContext* m_sws = nullptr;
  int m_swsW = 0, m_swsH = 0, m_swsFmt = -1;
  int m_nextKey = -1;
  bool m_sawKey = false;
  SwrContext* m_swr = nullptr;
  AVChannelLayout m_swrLayout{};
  int m_swrRate = 0, m_swrFmt = -1;
  AVAudioFifo* m_fifo = nullptr;
  int64_t m_aNext = AV_NOPTS_VALUE;
  AVBSFContext* m_adts = nullptr;
  int64_t m_dtsDelay = 0;  // copied video: decode times trail presentation times by this
  int64_t m_lastDts = AV_NOPTS_VALUE;

  AVFormatContext* m_out = nullptr;
  int m_vOut = -1, m_aOut = -1;
  std::string m_bytes;
  bool m_initTaken = false;
  bool m_moovWithHeader = false;  // the init segment is there once the header is written
};

}  // namespace

class HlsPipeline::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::shared_ptr<ByteSource> source, MediaInfo info, Plan plan, HlsOptions opt, OpenedInput opened)
      : m_source(std::move(source)), m_info(std::move(info)), m_plan(std::move(plan)), m_opt(std::move(opt)),
        m_opened(std::move(opened)) {
    if (m_opened) m_opened->SetCancel(m_cancel);
    if (m_plan.kind == PlanKind::Direct) m_plan.kind = PlanKind::Remux;  // HLS of a direct file: copied
    if (m_plan.kind == PlanKind::Unplayable || m_plan.videoStream < 0) m_fatal = m_plan.reason.empty() ? "无法播放" : m_plan.reason;
  }

  void Start() {
    std::lock_guard lock(m_mutex);
    if (m_fatal.empty()) ScheduleLocked();
  }

  std::atomic<bool> m_cancel{false};

  HlsResult WaitIndexed(std::unique_lock<std::mutex>& lock, Wait wait) {
    const auto deadline = Deadline(wait);
    while (!m_indexed && m_fatal.empty() && !m_cancel.load()) {
      if (!WaitUntil(lock, deadline)) return Fail("等待数据超时");
    }
    if (m_cancel.load()) return Fail("已取消");
    if (!m_fatal.empty()) return Fail(m_fatal);
    return {};
  }

  HlsResult Playlist(Wait wait) {
    std::unique_lock lock(m_mutex);
    if (HlsResult r = WaitIndexed(lock, wait); !r.error.empty()) return r;
    return {m_playlist, {}};
  }

  HlsResult Init(Wait wait) {
    const auto deadline = Deadline(wait);
    std::unique_lock lock(m_mutex);
    if (HlsResult r = WaitIndexed(lock, wait); !r.error.empty()) return r;
    const int failures = m_failures;
    for (;;) {
      if (m_init) return {m_init, {}};
      if (m_cancel.load()) return Fail("已取消");
      if (!m_fatal.empty()) return Fail(m_fatal);
      if (m_failures != failures) return Fail(m_lastError);
      if ((m_runNext < 0 || m_runNext >= static_cast<int>(m_index.cuts.size())) && m_restartAt < 0)
        m_restartAt = std::max(0, m_demand);
      ScheduleLocked();
      if (!WaitUntil(lock, deadline)) return Fail("等待数据超时");
    }
  }

  HlsResult Segment(int n, Wait wait) {
    const auto deadline = Deadline(wait);
    std::unique_lock lock(m_mutex);
    if (HlsResult r = WaitIndexed(lock, wait); !r.error.empty()) return r;
    if (n < 0 || n >= static_cast<int>(m_index.cuts.size())) return Fail("没有这个视频分段");
    const int failures = m_failures;
    m_demand = n;
    for (;;) {
      if (auto it = m_cache.find(n); it != m_cache.end()) return {it->second, {}};
      if (m_cancel.load()) return Fail("已取消");
      if (!m_fatal.empty()) return Fail(m_fatal);
      if (m_failures != failures && m_failedSegment == n) return Fail(m_lastError);
      // Wait for work that reaches n soon; start over at n otherwise.
      const int coming = m_restartAt >= 0 ? m_restartAt : m_runNext;
      if (coming < 0 || n < coming || m_index.cuts[n] - m_index.cuts[coming] > m_opt.aheadSeconds) m_restartAt = n;
      m_demand = n;
      ScheduleLocked();
      if (!WaitUntil(lock, deadline)) return Fail("等待数据超时");
    }
  }

  void StartEarly() {
    std::lock_guard lock(m_mutex);
    if (m_demand >= 0 || m_restartAt >= 0 || m_runNext >= 0) return;  // already asked
    m_early = true;
    if (m_fatal.empty()) ScheduleLocked();
  }

  std::vector<double> SegmentStarts() {
    std::lock_guard lock(m_mutex);
    std::vector<double> out;
    if (!m_indexed) return out;
    for (const double c : m_index.cuts) out.push_back(c - m_index.cuts.front());
    return out;
  }

  void Cancel() {
    {
      std::lock_guard lock(m_mutex);
      m_cancel = true;
    }
    m_cv.notify_all();
  }

  // Cancels and waits for a running step; frees the demuxer and codecs here when
  // no step is under way.
  void Shutdown() {
    std::unique_ptr<Run> run;
    std::shared_ptr<AvInput> input;
    {
      std::unique_lock lock(m_mutex);
      m_cancel = true;
      m_cv.notify_all();
      m_cv.wait(lock, [this] { return !m_running; });
      m_stopped = true;
      run = std::move(m_run);
      input = std::move(m_input);
    }
  }

 private:
  static std::chrono::steady_clock::time_point Deadline(Wait wait) {
    const auto now = std::chrono::steady_clock::now();
    return wait >= std::chrono::hours(24 * 365) ? std::chrono::steady_clock::time_point::max() : now + wait;
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      m_cv.wait(lock);
      return true;
    }
    return m_cv.wait_until(lock, deadline) != std::cv_status::timeout || std::chrono::steady_clock::now() < deadline;
  }
  static HlsResult Fail(std::string e) { return {nullptr, std::move(e)}; }

  void ScheduleLocked() {
    if (m_scheduled || m_stopped) return;
    m_scheduled = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    detail::PostWork([weak] {
      if (auto self = weak.lock()) self->Step();
    });
  }

  // What the next step should do, decided under the lock.
  enum class Work { None, Index, Restart, Produce };
  Work NextWorkLocked(int* segment) {
    if (m_cancel.load() || m_stopped || !m_fatal.empty()) return Work::None;
    if (!m_indexed) return Work::Index;
    if (m_early && m_demand < 0 && m_restartAt < 0 && m_runNext < 0) {
      m_early = false;
      *segment = m_runNext = 0;  // a request for it meanwhile waits for this run
      return Work::Restart;
    }
    if (m_demand < 0 && m_runNext > 0) return Work::None;  // made early: the rest waits for a request
    if (m_restartAt >= 0) {
      *segment = m_runNext = m_restartAt;
      m_restartAt = -1;
      return Work::Restart;
    }
    if (m_runNext < 0 || m_runNext >= static_cast<int>(m_index.cuts.size())) return Work::None;
    const int demand = std::max(0, m_demand);
    if (m_runNext > demand) {
      if (m_index.cuts[m_runNext] - m_index.cuts[demand] > m_opt.aheadSeconds) return Work::None;
      size_t ahead = 0;
      for (auto it = m_cache.upper_bound(demand); it != m_cache.end(); ++it) ahead += it->second->size();
      if (ahead > m_opt.cacheBytes / 2) return Work::None;
    }
    *segment = m_runNext;
    return Work::Produce;
  }

  void Step() {
    int segment = -1;
    Work work;
    {
      std::unique_ptr<Run> run;  // freed after the lock is released
      std::shared_ptr<AvInput> input;
      std::lock_guard lock(m_mutex);
      work = NextWorkLocked(&segment);
      if (work == Work::None) {
        m_scheduled = false;
        if (m_cancel.load() && !m_stopped) {  // let go of the file
          run = std::move(m_run);
          input = std::move(m_input);
          m_runNext = -1;
        }
        m_cv.notify_all();
        return;
      }
      m_running = true;
    }

    std::string error;
    std::string bytes, init;
    bool ok = true;
    if (work == Work::Index) {
      ok = OpenInput(&error);
      Index index;
      if (ok) ok = BuildIndex(*m_source, *m_input, m_plan, m_opt, m_cancel, &index, &m_inputMoved, &error);
      std::lock_guard lock(m_mutex);
      if (ok) {
        m_index = std::move(index);
        m_playlist = std::make_shared<const std::string>(PlaylistText(m_index, m_opt.segmentPrefix));
        m_indexed = true;
      } else if (!m_cancel.load()) {
        m_fatal = error;
      }
    } else {
      if (work == Work::Restart) {
        m_run.reset();
        auto run = std::make_unique<Run>(m_input->ctx(), m_index, m_plan, m_opt, m_cancel);
        ok = run->Start(segment, m_inputMoved || segment > 0, &error);
        m_inputMoved = true;
        if (ok) m_run = std::move(run);
        // The init segment goes out before the first fragment is made, where
        // the header gave it.
        std::string header;
        if (ok && m_run->TakeInit(&header)) {
          std::lock_guard lock(m_mutex);
          if (!m_init) {
            m_init = std::make_shared<const std::string>(std::move(header));
            m_cv.notify_all();
          }
        }
      }
      if (ok) {
        segment = m_run->next();
        ok = m_run->Produce(&bytes, &init, &error);
        if (!ok && !m_input->readError().empty()) error = m_input->readError();
      }
      std::lock_guard lock(m_mutex);
      if (ok) {
        if (!init.empty() && !m_init) m_init = std::make_shared<const std::string>(std::move(init));
        Store(segment, std::make_shared<const std::string>(std::move(bytes)));
        m_runNext = m_run->next();
      } else {
        m_run.reset();
        m_runNext = -1;
        if (!m_cancel.load()) {
          m_lastError = error;
          m_failedSegment = segment;
          ++m_failures;
        }
      }
    }
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_scheduled = false;
    if (m_cancel.load()) {
      m_run.reset();
      m_input.reset();
    } else {
      ScheduleLocked();
    }
    m_cv.notify_all();
  }

  bool OpenInput(std::string* error) {
    if (m_opened) {  // the probe's: open and analysed already
      m_input = std::move(m_opened);
    } else {
      m_input = std::make_shared<AvInput>(*m_source, m_cancel);
    }
    if (!m_input->ctx() && !m_input->Open(error)) {
      m_input.reset();
      return false;
    }
    if (m_plan.videoStream >= static_cast<int>(m_input->ctx()->nb_streams) ||
        (m_plan.audioStream >= static_cast<int>(m_input->ctx()->nb_streams))) {
      *error = "文件内容与探测结果不符";
      return false;
    }
    return true;
  }

  // Keeps a finished segment; over the cap, drops those furthest behind the
  // last request first, then those furthest ahead.
  void Store(int n, std::shared_ptr<const std::string> bytes) {
    if (auto it = m_cache.find(n); it != m_cache.end()) {
      m_cacheBytes -= it->second->size();
      m_cache.erase(it);
    }
    m_cacheBytes += bytes->size();
    m_cache[n] = std::move(bytes);
    while (m_cacheBytes > m_opt.cacheBytes && m_cache.size() > 1) {
      auto victim = m_cache.begin();
      if (victim->first >= m_demand) victim = std::prev(m_cache.end());
      if (victim->first == m_demand || victim->first == n) break;
      m_cacheBytes -= victim->second->size();
      m_cache.erase(victim);
    }
  }

  std::shared_ptr<ByteSource> m_source;
  MediaInfo m_info;
  Plan m_plan;
  HlsOptions m_opt;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex.
  bool m_indexed = false;
  Index m_index;  // written once before m_indexed, read-only after
  std::shared_ptr<const std::string> m_playlist, m_init;
  std::string m_fatal;
  std::map<int, std::shared_ptr<const std::string>> m_cache;
  size_t m_cacheBytes = 0;
  int m_runNext = -1;    // the segment the current run makes next; -1: no run
  int m_restartAt = -1;  // start a new run here
  int m_demand = -1;     // the segment asked for last
  bool m_early = false;   // make the first segment before any request
  bool m_scheduled = false, m_running = false, m_stopped = false;
  std::string m_lastError;
  int m_failedSegment = -1, m_failures = 0;
  // Used by the step under way only.
  std::shared_ptr<AvInput> m_input;
  std::shared_ptr<AvInput> m_opened;  // the probe's, until the first step takes it
  bool m_inputMoved = false;  // read past the packets buffered at open
  std::unique_ptr<Run> m_run;
};

HlsPipeline::HlsPipeline(std::shared_ptr<ByteSource> source, const MediaInfo& info, const Plan& plan,
                         HlsOptions options, OpenedInput opened)
    : m_impl(std::make_shared<Impl>(std::move(source), info, plan, std::move(options), std::move(opened))) {
  m_impl->Start();
}

HlsPipeline::~HlsPipeline() { m_impl->Shutdown(); }

HlsResult HlsPipeline::Playlist(Wait wait) { return m_impl->Playlist(wait); }
HlsResult HlsPipeline::Init(Wait wait) { return m_impl->Init(wait); }
HlsResult HlsPipeline::Segment(int n, Wait wait) { return m_impl->Segment(n, wait); }
void HlsPipeline::StartEarly() { m_impl->StartEarly(); }
std::vector<double> HlsPipeline::SegmentStarts() { return m_impl->SegmentStarts(); }
void HlsPipeline::Cancel() { m_impl->Cancel(); }

}  // namespace lz::media
