/*
 * Turns a source into a MediaInfo and then a playback Plan. Probe opens the source through an
 * AvInput, copies each libavformat stream's codec, tags and picture or sound details into a
 * StreamInfo, and maps the demuxer name to a short container name. MakePlan takes that MediaInfo
 * and picks one video track and at most one audio track. It returns Direct when the browser can
 * open the file as it is; otherwise the copy flags choose between remux, audio transcode and video
 * transcode (with a capped output size). Only the text fields carry Chinese for the page.
 */
#include "media/MediaInfo.h"

#include <algorithm>
#include <cmath>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "media/AvInput.h"

namespace lz::media {

// Matches the container's stream index, not the position in the vector, so a lookup of -1 (no
// choice made) finds nothing and returns null.
const StreamInfo* MediaInfo::Stream(int index) const {
  for (const auto& s : streams)
    if (s.index == index) return &s;
  return nullptr;
}

namespace {

// A null name becomes empty, and any other unmapped name is returned unchanged. The prefix test
// catches every demuxer name that starts with "mov,mp4".
std::string ContainerName(const char* name) {
  const std::string n = name ? name : "";
  if (n == "matroska,webm") return "mkv";  // WebM is refined by the caller from the codecs
  if (n.rfind("mov,mp4", 0) == 0) return "mp4";
  if (n == "mpegts") return "ts";
  if (n == "mpeg") return "ps";
  if (n == "asf") return "asf";
  return n;
}

std::string Tag(AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

bool TextSubtitle(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

}  // namespace

ProbeResult Probe(ByteSource& source, const std::atomic<bool>* cancel, bool keepOpen) {
  // Static, so the reference that a kept-open AvInput holds to it stays valid after Probe returns.
  static const std::atomic<bool> never{false};
  ProbeResult result;
  auto input = std::make_shared<detail::AvInput>(source, cancel ? *cancel : never);
  if (!input->Open(&result.error)) return result;
  // The demuxer is shared with the result before the fields are read, and it stays open only with
  // keepOpen.
  if (keepOpen) result.input = input;
  AVFormatContext* ctx = input->ctx();
  MediaInfo& info = result.info;
  info.formatName = ctx->iformat->name;
  info.container = ContainerName(ctx->iformat->name);
  // ctx->duration counts AV_TIME_BASE units (microseconds): 90,000,000 gives 90 s. A zero or
  // negative value leaves the duration at 0, meaning unknown.
  if (ctx->duration > 0) info.duration = ctx->duration / double(AV_TIME_BASE);
  // A duration the file's size cannot hold (a damaged or forged header) is
  // not shown: unknown until the playlist is made from the keyframes.
  if (info.duration > detail::BelievableSeconds(input->size())) info.duration = 0;
  if (ctx->start_time != AV_NOPTS_VALUE) info.startTime = ctx->start_time / double(AV_TIME_BASE);
  info.bitRate = ctx->bit_rate;
  bool webmCodecs = true;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    StreamInfo s;
    s.index = static_cast<int>(i);
    s.codec = avcodec_get_name(par->codec_id);
    if (const char* p = avcodec_profile_name(par->codec_id, par->profile)) s.profile = p;
    s.language = Tag(st->metadata, "language");
    s.title = Tag(st->metadata, "title");
    s.isDefault = st->disposition & AV_DISPOSITION_DEFAULT;
    s.decodable = avcodec_find_decoder(par->codec_id) != nullptr;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        s.kind = StreamKind::Video;
        s.width = par->width;
        s.height = par->height;
        s.coverArt = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
        if (const char* f = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) s.pixelFormat = f;
        // Both rates need a positive numerator and denominator, so a 0/0 rate leaves fps at 0
        // rather than dividing by zero.
        if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) s.fps = av_q2d(st->avg_frame_rate);
        else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) s.fps = av_q2d(st->r_frame_rate);
        // Attached pictures do not count against WebM; any other video codec does.
        if (!s.coverArt && par->codec_id != AV_CODEC_ID_VP8 && par->codec_id != AV_CODEC_ID_VP9 &&
            par->codec_id != AV_CODEC_ID_AV1)
          webmCodecs = false;
        break;
      case AVMEDIA_TYPE_AUDIO:
        s.kind = StreamKind::Audio;
        s.channels = par->ch_layout.nb_channels;
        s.sampleRate = par->sample_rate;
        if (par->codec_id != AV_CODEC_ID_OPUS && par->codec_id != AV_CODEC_ID_VORBIS) webmCodecs = false;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        s.kind = StreamKind::Subtitle;
        s.textSubtitle = TextSubtitle(par->codec_id);
        break;
      default: s.kind = StreamKind::Other; break;
    }
    info.streams.push_back(std::move(s));
  }
  // A file with no audio or video streams keeps webmCodecs true, so any Matroska file holding only
  // subtitles or other streams is called webm too.
  if (info.container == "mkv" && webmCodecs) info.container = "webm";
  result.ok = true;
  return result;
}

const char* PlanKindName(PlanKind kind) {
  switch (kind) {
    case PlanKind::Direct: return "direct";
    case PlanKind::Remux: return "remux";
    case PlanKind::AudioTranscode: return "audio";
    case PlanKind::VideoTranscode: return "video";
    case PlanKind::Unplayable: return "unplayable";
  }
  // Reached only by a value outside the listed enumerators.
  return "unplayable";
}

namespace {

// How a codec is called on the page.
std::string DisplayName(const std::string& codec) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"h264", "H.264"},   {"hevc", "HEVC"},         {"mpeg2video", "MPEG-2"}, {"mpeg1video", "MPEG-1"},
      {"mpeg4", "MPEG-4"}, {"msmpeg4v3", "MPEG-4"},  {"vc1", "VC-1"},          {"wmv3", "WMV"},
      {"wmv2", "WMV"},     {"wmv1", "WMV"},          {"vp8", "VP8"},           {"vp9", "VP9"},
      {"av1", "AV1"},      {"rv40", "RealVideo"},    {"rv30", "RealVideo"},    {"ac3", "AC-3"},
      {"eac3", "E-AC-3"},  {"dts", "DTS"},           {"truehd", "TrueHD"},     {"mp2", "MP2"},
      {"mp3", "MP3"},      {"aac", "AAC"},           {"vorbis", "Vorbis"},     {"opus", "Opus"},
      {"flac", "FLAC"},    {"wmav2", "WMA"},         {"alac", "ALAC"},         {"cook", "RealAudio"},
  };
  // Exact names come first, then any pcm_ variant, else the codec in upper case, so "prores" shows
  // as "PRORES".
  for (const auto& [k, v] : kNames)
    if (codec == k) return v;
  if (codec.rfind("pcm_", 0) == 0) return "PCM";
  std::string up = codec;
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  return up;
}

// H.264 the browser decodes: 4:2:0, 8 or 10 bits (High 10 included); not 4:2:2/4:4:4.
bool BrowserH264(const StreamInfo& s) {
  // A 4:2:2 or 4:4:4 profile refuses the stream before the pixel format is looked at. An unknown
  // pixel format is taken as playable.
  if (s.profile.find("4:2:2") != std::string::npos || s.profile.find("4:4:4") != std::string::npos) return false;
  if (s.pixelFormat.empty()) return true;
  return s.pixelFormat == "yuv420p" || s.pixelFormat == "yuvj420p" || s.pixelFormat == "yuv420p10le";
}

bool BrowserVideo(const StreamInfo& s) {
  if (s.codec == "h264") return BrowserH264(s);
  return s.codec == "vp8" || s.codec == "vp9" || s.codec == "av1";
}
// Copied into fragmented MP4 (VP8 has no MP4 mapping the browser's MSE takes).
bool Mp4CopyVideo(const StreamInfo& s) { return BrowserVideo(s) && s.codec != "vp8"; }

bool BrowserAudio(const StreamInfo& s) {
  return s.codec == "aac" || s.codec == "mp3" || s.codec == "opus" || s.codec == "vorbis" || s.codec == "flac";
}
// MP3 is left out too: the page's HLS player declares every 'mp4a' track as
// AAC to the browser's MSE, which then refuses MP3 samples (bufferAppendError).
bool Mp4CopyAudio(const StreamInfo& s) { return BrowserAudio(s) && s.codec != "vorbis" && s.codec != "mp3"; }

}  // namespace

Plan MakePlan(const MediaInfo& info, const PlanOptions& options) {
  Plan plan;
  // Any cap of 720 or less gives 720 and anything larger gives 1080: 480 becomes 720 and 900
  // becomes 1080.
  plan.maxHeight = options.maxHeight <= 720 ? 720 : 1080;
  const StreamInfo* video = nullptr;
  for (const auto& s : info.streams) {
    if (s.kind != StreamKind::Video || s.coverArt) continue;
    // The first real video track is kept unless a later one is marked default and the kept one is
    // not.
    if (!video || (s.isDefault && !video->isDefault)) video = &s;
  }
  if (!video) {
    plan.status = "无法播放";
    plan.reason = "文件里没有视频画面";
    return plan;
  }
  if (!video->decodable) {
    plan.status = "无法播放";
    plan.reason = "无法解码视频编码 " + DisplayName(video->codec) + "，请用外部播放器打开";
    return plan;
  }
  plan.videoStream = video->index;

  // The sound: the user's choice, else the default track, else the first; one
  // that cannot be decoded gives way to one that can.
  std::vector<const StreamInfo*> audios;
  for (const auto& s : info.streams)
    if (s.kind == StreamKind::Audio) audios.push_back(&s);
  const StreamInfo* audio = nullptr;
  // The user's choice counts only if it names an audio track. A video or missing index falls
  // through to the default track and then to the first.
  if (const StreamInfo* chosen = info.Stream(options.audioStream); chosen && chosen->kind == StreamKind::Audio)
    audio = chosen;
  for (const StreamInfo* s : audios)
    if (!audio && s->isDefault) audio = s;
  if (!audio && !audios.empty()) audio = audios.front();
  // The fallback is used only when the track can neither be decoded nor copied for the browser.
  // The reason text stays even when another track replaces it.
  if (audio && !audio->decodable && !BrowserAudio(*audio)) {
    const StreamInfo* other = nullptr;
    for (const StreamInfo* s : audios)
      if (!other && s->decodable) other = s;
    plan.reason = "音轨 " + DisplayName(audio->codec) + " 无法解码";
    audio = other;
    if (!audio) plan.reason += "，将无声播放";
  }
  plan.audioStream = audio ? audio->index : -1;

  const bool directContainer = info.container == "mkv" || info.container == "webm" || info.container == "mp4";
  // The browser plays the first audio track of a file it opens itself.
  const bool firstAudio = !audio || audio == audios.front();
  if (directContainer && BrowserVideo(*video) && (!audio || BrowserAudio(*audio)) && firstAudio) {
    plan.kind = PlanKind::Direct;
    plan.copyVideo = plan.copyAudio = true;
    plan.status = "正在播放";
    return plan;
  }
  plan.copyVideo = Mp4CopyVideo(*video);
  plan.copyAudio = !audio || Mp4CopyAudio(*audio);
  // Empty when there is no sound or the sound is copied, so the status lines below add an audio
  // part only for a transcode.
  const std::string audioStatus = audio && !plan.copyAudio ? DisplayName(audio->codec) + " → Opus" : "";
  if (!plan.copyVideo) {
    plan.kind = PlanKind::VideoTranscode;
    // A 3840x2160 source with cap 1080 scales by min(1080/2160, 1920/3840) = 0.5 to 1920x1080. A
    // 1440x1080 source with cap 720 scales by about 0.667 to 960x720.
    const int cap = plan.maxHeight, capWidth = cap == 720 ? 1280 : 1920;
    // An unknown size is taken as the cap itself, so it is not scaled.
    int w = video->width > 0 ? video->width : capWidth, h = video->height > 0 ? video->height : cap;
    if (h > cap || w > capWidth) {
      const double scale = std::min(double(cap) / h, double(capWidth) / w);
      w = static_cast<int>(std::lround(w * scale / 2)) * 2;  // H.264 4:2:0 wants even sizes
      h = static_cast<int>(std::lround(h * scale / 2)) * 2;
    }
    // Clearing the low bit makes an unscaled odd size even (853 becomes 852), and the floor of 2
    // keeps the size from being 0.
    plan.outWidth = std::max(2, w & ~1);
    plan.outHeight = std::max(2, h & ~1);
    plan.status = "正在转码视频 (" + DisplayName(video->codec) + " → H.264)";
    if (!audioStatus.empty()) plan.status += "，音频 (" + audioStatus + ")";
  } else if (!plan.copyAudio) {
    plan.kind = PlanKind::AudioTranscode;
    plan.status = "正在转码音频 (" + audioStatus + ")";
  } else {
    plan.kind = PlanKind::Remux;
    plan.status = "正在转换格式";
  }
  return plan;
}

}  // namespace lz::media
