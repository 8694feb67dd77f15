// lanzhoubox-media: the process the site runs media work in (probe, HLS
// output, subtitle conversion) for one file. It talks to the site over the
// socket it was given as fd 3 (Wire.h) and reads the file's bytes only by
// asking the site for them. Everything it needs is loaded first; then it
// limits itself and installs its seccomp filter (Sandbox.h), so that a file
// that takes over a decoder can open nothing, connect nowhere and start no
// program, and a memory bomb ends this process only.
//
//   lanzhoubox-media [--fd N] [--memory-mib N]
//   lanzhoubox-media --selftest open|socket|exec|fork|prctl|thread|memory|spin   (tests of the sandbox and the watchdog)

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"
#include "media/Subtitles.h"
#include "mediaworker/Sandbox.h"
#include "mediaworker/Wire.h"

namespace {

using namespace lz::mediaworker;
namespace media = lz::media;

// Exit codes the site tells apart (RemoteMedia.cpp).
constexpr int kExitOutOfMemory = 3;
constexpr int kExitProtocol = 2;
constexpr int kExitSetup = 4;

void OutOfMemory() {
  static const char text[] = "lanzhoubox-media: out of memory\n";
  [[maybe_unused]] ssize_t n = ::write(2, text, sizeof text - 1);
  ::_exit(kExitOutOfMemory);
}


// Opens an encoder and encodes one small picture or a bit of sound, so that
// the codec has loaded and probed everything it reads from the system.
void WarmEncoder(const char* name, bool video) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  if (video) {
    c->width = f->width = 64;
    c->height = f->height = 64;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    f->format = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 25};
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  } else {
    c->sample_rate = f->sample_rate = 48000;
    c->sample_fmt = AV_SAMPLE_FMT_FLT;
    f->format = AV_SAMPLE_FMT_FLT;
    av_channel_layout_default(&c->ch_layout, 2);
    av_channel_layout_default(&f->ch_layout, 2);
    c->time_base = {1, 48000};
    c->bit_rate = 128000;
  }
  if (avcodec_open2(c, codec, nullptr) == 0) {
    if (!video) f->nb_samples = c->frame_size > 0 ? c->frame_size : 960;
    if (av_frame_get_buffer(f, 0) == 0) {
      for (int i = 0; i < AV_NUM_DATA_POINTERS && f->buf[i]; ++i) std::memset(f->buf[i]->data, 0, f->buf[i]->size);
      f->pts = 0;
      avcodec_send_frame(c, f);
      avcodec_send_frame(c, nullptr);
      while (avcodec_receive_packet(c, p) == 0) av_packet_unref(p);
    }
  }
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
}

// Opens the usual decoders once: their tables are made on first use, which
// would otherwise be on the way to a play's first segment.
void WarmDecoders() {
  for (const AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG2VIDEO,
                             AV_CODEC_ID_VP9, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS,
                             AV_CODEC_ID_MP3, AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS, AV_CODEC_ID_FLAC}) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) continue;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (codec->type == AVMEDIA_TYPE_AUDIO) {
      c->sample_rate = 48000;
      av_channel_layout_default(&c->ch_layout, 2);
    }
    avcodec_open2(c, codec, nullptr);
    avcodec_free_context(&c);
  }
}

void WarmUp() {
  av_log_set_level(AV_LOG_FATAL);  // as the library sets it: a hostile file would flood the log
  WarmDecoders();
  WarmEncoder("libx264", true);
  WarmEncoder("libopus", false);
  if (SwsContext* s = sws_getContext(64, 64, AV_PIX_FMT_YUV420P10LE, 32, 32, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr))
    sws_freeContext(s);
  SwrContext* swr = nullptr;
  AVChannelLayout six, two;
  av_channel_layout_default(&six, 6);
  av_channel_layout_default(&two, 2);
  if (swr_alloc_set_opts2(&swr, &two, AV_SAMPLE_FMT_FLT, 48000, &six, AV_SAMPLE_FMT_S16, 44100, 0, nullptr) == 0)
    swr_init(swr);
  swr_free(&swr);
  // The demuxers' probe (and the library's log setup) on bytes that are no media.
  const std::unique_ptr<media::ByteSource> junk = media::MemoryByteSource(std::string(4096, 'j'), "warm-up.bin");
  std::atomic<bool> cancel{false};
  media::Probe(*junk, &cancel);
  // The subtitle charsets' converters (GBK and Big5 text, UTF-16).
  media::ParseSubtitleFile("1\r\n00:00:01,000 --> 00:00:02,000\r\n\xc4\xe3\xba\xc3\r\n", "a.srt");
  media::ParseSubtitleFile("1\r\n00:00:01,000 --> 00:00:02,000\r\n\xa7\x41\xa6\x6e\r\n", "a.srt");
  media::ParseSubtitleFile(std::string("\xff\xfe" "1\0\n\0", 6), "a.srt");
}

class Worker;

// The file, read by asking the site.
class RemoteSource : public media::ByteSource {
 public:
  RemoteSource(Worker& w, std::string name, std::uint64_t size) : m_w(w), m_name(std::move(name)), m_size(size) {}
  std::uint64_t Size() override { return m_size; }
  std::string Name() override { return m_name; }
  media::ReadResult Read(std::uint64_t offset, void* buf, std::size_t max, const std::atomic<bool>& cancel) override;
  void Deliver(Reader& r);

 private:
  struct Pending {
    void* buf;
    std::size_t max;
    bool done = false;
    media::ReadResult result;
  };
  Worker& m_w;
  const std::string m_name;
  const std::uint64_t m_size;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<std::uint64_t, Pending*> m_pending;
  std::uint64_t m_next = 1;
};

class Worker {
 public:
  explicit Worker(int fd) : m_fd(fd) {}

  void Send(Writer& w) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (!SendFrame(m_fd, w.Frame())) ::_exit(0);  // the site is gone
  }

  [[noreturn]] void Run() {
    Writer ready(Msg::Ready, 0);
    Send(ready);
    std::string frame;
    for (;;) {
      if (!ReceiveFrame(m_fd, &frame)) ::_exit(0);  // the site closed its end: nothing more to do
      Reader r(frame);
      if (!r.ok() || !Handle(r)) ::_exit(kExitProtocol);
    }
  }

 private:
  bool Handle(Reader& r) {
    const std::uint64_t id = r.id();
    switch (r.type()) {
      case Msg::Open: {
        std::string name = r.Str();
        const std::uint64_t size = r.U64();
        if (!r.ok() || m_source) return false;
        m_source = std::make_shared<RemoteSource>(*this, std::move(name), size);
        return true;
      }
      case Msg::ReadReply:
        if (!m_source) return false;
        m_source->Deliver(r);
        return r.ok();
      case Msg::Probe: {
        const bool keepOpen = r.U8() != 0;
        if (!r.ok() || !m_source) return false;
        std::thread([this, id, keepOpen] {
          media::ProbeResult p = media::Probe(*m_source, &m_never, keepOpen);
          if (p.input) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_probeInput = std::move(p.input);
          }
          Writer w(Msg::ProbeDone, id);
          w.U8(p.ok).Info(p.info).Str(p.error);
          Send(w);
        }).detach();
        return true;
      }
      case Msg::Pipeline: {
        const media::MediaInfo info = r.Info();
        const media::Plan plan = r.PlanOf();
        const media::HlsOptions options = r.Options();
        if (!r.ok() || !m_source) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pipeline) return false;
        m_pipeline =
            std::make_shared<media::HlsPipeline>(m_source, info, plan, options, std::exchange(m_probeInput, {}));
        Writer w(Msg::Done, id);
        w.U8(1).Str("");
        Send(w);
        return true;
      }
      case Msg::Playlist:
      case Msg::Init:
      case Msg::Segment: {
        const Msg what = r.type();
        const int n = what == Msg::Segment ? static_cast<int>(r.U32()) : 0;
        const std::int64_t waitMs = r.I64();
        if (!r.ok() || waitMs < 0) return false;
        std::shared_ptr<media::HlsPipeline> p = Pipeline();
        if (!p) return false;
        std::thread([this, id, what, n, waitMs, p] {
          const media::HlsPipeline::Wait wait{waitMs};
          const media::HlsResult res =
              what == Msg::Playlist ? p->Playlist(wait) : what == Msg::Init ? p->Init(wait) : p->Segment(n, wait);
          Writer w(Msg::HlsDone, id);
          w.U8(res.ok());
          w.Str(res.ok() ? std::string_view(*res.data) : std::string_view(res.error));
          Send(w);
        }).detach();
        return true;
      }
      case Msg::StartEarly:
        if (auto p = Pipeline()) p->StartEarly();
        return true;
      case Msg::CancelPipeline:
        if (auto p = Pipeline()) p->Cancel();
        return true;
      case Msg::SegmentStarts: {
        std::vector<double> starts;
        if (auto p = Pipeline()) starts = p->SegmentStarts();
        Writer w(Msg::Starts, id);
        w.U32(static_cast<std::uint32_t>(starts.size()));
        for (double s : starts) w.F64(s);
        Send(w);
        return true;
      }
      case Msg::ParseSubtitles: {
        std::string bytes = r.Str();
        std::string name = r.Str();
        const double fps = r.F64();
        if (!r.ok()) return false;
        std::thread([this, id, bytes = std::move(bytes), name = std::move(name), fps] {
          const media::SubtitleParse p = media::ParseSubtitleFile(bytes, name, fps);
          Writer w(Msg::SubtitlesDone, id);
          w.U8(p.ok).Str(p.format).Str(p.charset).Cues(p.cues).Str(p.error);
          Send(w);
        }).detach();
        return true;
      }
      case Msg::EmbeddedCues: {
        const int stream = static_cast<int>(r.I64());
        const double from = r.F64(), to = r.F64();
        const bool hls = r.U8() != 0;
        if (!r.ok() || !m_source) return false;
        std::thread([this, id, stream, from, to, hls] {
          const media::EmbeddedCues c = media::CuesOfEmbeddedTrack(*m_source, stream, from, to, hls, m_never);
          Writer w(Msg::EmbeddedDone, id);
          w.U8(c.ok).Cues(c.cues).F64(c.readUntil).U8(c.ended).Str(c.error);
          Send(w);
        }).detach();
        return true;
      }
      default:
        return false;
    }
  }

  std::shared_ptr<media::HlsPipeline> Pipeline() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pipeline;
  }

  const int m_fd;
  std::mutex m_sendMutex;
  // Work ends by the site ending this process, never by a flag.
  const std::atomic<bool> m_never{false};
  std::shared_ptr<RemoteSource> m_source;
  std::mutex m_mutex;
  media::OpenedInput m_probeInput;
  std::shared_ptr<media::HlsPipeline> m_pipeline;
};

media::ReadResult RemoteSource::Read(std::uint64_t offset, void* buf, std::size_t max,
                                     const std::atomic<bool>& cancel) {
  Pending p{buf, std::min<std::size_t>(max, kMaxRead)};
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    id = m_next++;
    m_pending[id] = &p;
  }
  Writer w(Msg::Read, id);
  w.U64(offset).U32(static_cast<std::uint32_t>(p.max));
  m_w.Send(w);
  std::unique_lock<std::mutex> lock(m_mutex);
  bool cancelSent = false;
  auto cancelledAt = std::chrono::steady_clock::now();
  while (!p.done) {
    m_cv.wait_for(lock, std::chrono::milliseconds(100));
    if (p.done) break;
    if (cancel && !cancelSent) {
      cancelSent = true;
      cancelledAt = std::chrono::steady_clock::now();
      lock.unlock();
      Writer c(Msg::ReadCancel, id);
      m_w.Send(c);
      lock.lock();
    } else if (cancelSent && std::chrono::steady_clock::now() - cancelledAt > std::chrono::seconds(2)) {
      m_pending.erase(id);
      media::ReadResult r;
      r.error = "已取消";
      return r;
    }
  }
  m_pending.erase(id);
  return p.result;
}

void RemoteSource::Deliver(Reader& r) {
  const std::uint8_t status = r.U8();
  std::string_view data;
  std::string error;
  if (status == 0) data = r.StrView();
  if (status == 2) error = r.Str();
  if (!r.ok()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_pending.find(r.id());
  if (it == m_pending.end()) return;  // a read given up on
  Pending& p = *it->second;
  if (status == 0 && data.size() <= p.max && !data.empty()) {
    std::memcpy(p.buf, data.data(), data.size());
    p.result.size = data.size();
  } else if (status == 1) {
    p.result.eof = true;
  } else {
    p.result.error = error.empty() ? "读取文件失败" : error;
  }
  p.done = true;
  m_cv.notify_all();
}

// Tries what the sandbox forbids; the exit code tells the test what happened.
int SelfTest(const std::string& what) {
  if (what == "open") {
    const int f = ::open("/etc/passwd", O_RDONLY);
    return f >= 0 ? 10 : errno == EPERM ? 0 : 11;
  }
  if (what == "socket") {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    return s >= 0 ? 10 : errno == EPERM ? 0 : 11;
  }
  if (what == "exec") {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execve("/bin/true", argv, nullptr);
    return 10;  // not reached: the filter kills the process
  }
  if (what == "fork") {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    return 10;  // not reached
  }
  if (what == "memory") {
    // More than the address-space limit: ends with the out-of-memory exit.
    std::vector<std::unique_ptr<char[]>> chunks;
    for (int i = 0; i < 48; ++i) {
      chunks.emplace_back(new char[64u << 20]);
      std::memset(chunks.back().get(), i, 64u << 20);
    }
    return chunks.size() == 48 ? 10 : 11;
  }
  if (what == "prctl") {
    // Naming its own thread works; changing what it may do is refused.
    const bool named = ::prctl(PR_SET_NAME, "lz-selftest") == 0;
    const bool refused = ::prctl(PR_SET_DUMPABLE, 1) != 0 && errno == EPERM;
    return named && refused ? 0 : 10;
  }
  if (what == "thread") {
    // Threads still work under the filter.
    std::atomic<int> n{0};
    std::thread t([&] { n = 1; });
    t.join();
    return n == 1 ? 0 : 10;
  }
  if (what == "spin") {
    // Busy for good, never answering: the site's CPU watchdog must end it.
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  }
  return 12;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  int fd = 3;
  Limits limits;
  std::string selftest;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--fd") fd = std::atoi(argv[i + 1]);
    else if (a == "--memory-mib") limits.addressSpace = std::uint64_t(std::max(64, std::atoi(argv[i + 1]))) << 20;
    else if (a == "--selftest") selftest = argv[i + 1];
  }
  ::signal(SIGPIPE, SIG_IGN);
  WarmUp();
  std::string error;
  if (!ApplyLimits(limits, &error) || !ApplySeccomp(&error)) {
    std::fprintf(stderr, "lanzhoubox-media: %s\n", error.c_str());
    return kExitSetup;
  }
  // _exit: nothing of the exit handlers (a sanitizer's leak check clones a tracer) runs under the filter.
  if (!selftest.empty()) ::_exit(SelfTest(selftest));
  Worker worker(fd);
  worker.Run();
}
