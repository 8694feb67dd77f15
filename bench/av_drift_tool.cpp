// Offset between picture and sound in media made from a clip with a white
// flash and a beep at the start of every second.
//
//   av_drift_tool FILE...
//
// Each FILE (an HLS init segment followed by one media segment, or any file
// libavformat opens) is decoded; a flash is a picture whose mean luma jumps
// above the middle, a beep the first sample above 0.02 after silence. For every
// flash the nearest beep is paired with it and the offset (beep - flash) in
// ms is printed, one line per file: "FILE n=<pairs> mean_ms <m> max_abs_ms <x>".
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Marks {
  std::vector<double> flashes, beeps;
};

bool Scan(const char* path, Marks* m) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path, nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
  const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (vi < 0 || ai < 0) return false;
  AVCodecContext* dec[2] = {};
  const int idx[2] = {vi, ai};
  for (int k = 0; k < 2; ++k) {
    const AVCodecParameters* par = fmt->streams[idx[k]]->codecpar;
    dec[k] = avcodec_alloc_context3(avcodec_find_decoder(par->codec_id));
    avcodec_parameters_to_context(dec[k], par);
    dec[k]->pkt_timebase = fmt->streams[idx[k]]->time_base;
    if (avcodec_open2(dec[k], avcodec_find_decoder(par->codec_id), nullptr) < 0) return false;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool bright = false;
  double lastLoud = -1e9;
  auto drain = [&](int k) {
    const AVRational tb = fmt->streams[idx[k]]->time_base;
    while (avcodec_receive_frame(dec[k], frame) == 0) {
      const int64_t ts = frame->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE) continue;
      const double t = ts * av_q2d(tb);
      if (k == 0) {
        double sum = 0;
        for (int y = 0; y < frame->height; ++y)
          for (int x = 0; x < frame->width; ++x) sum += frame->data[0][y * frame->linesize[0] + x];
        const bool now = sum / (frame->width * frame->height) > 128;
        if (now && !bright) m->flashes.push_back(t);
        bright = now;
      } else {
        const int channels = frame->ch_layout.nb_channels;
        for (int i = 0; i < frame->nb_samples; ++i) {
          double v = 0;
          if (frame->format == AV_SAMPLE_FMT_FLTP) v = reinterpret_cast<const float*>(frame->data[0])[i];
          else if (frame->format == AV_SAMPLE_FMT_FLT) v = reinterpret_cast<const float*>(frame->data[0])[i * channels];
          else if (frame->format == AV_SAMPLE_FMT_S16P) v = reinterpret_cast<const int16_t*>(frame->data[0])[i] / 32768.0;
          else if (frame->format == AV_SAMPLE_FMT_S16) v = reinterpret_cast<const int16_t*>(frame->data[0])[i * channels] / 32768.0;
          const double st = t + double(i) / frame->sample_rate;
          if (std::fabs(v) > 0.02) {
            if (st - lastLoud > 0.5) m->beeps.push_back(st);  // loud after half a second of quiet
            lastLoud = st;
          }
        }
      }
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    for (int k = 0; k < 2; ++k)
      if (pkt->stream_index == idx[k] && avcodec_send_packet(dec[k], pkt) >= 0) drain(k);
    av_packet_unref(pkt);
  }
  for (int k = 0; k < 2; ++k) {
    avcodec_send_packet(dec[k], nullptr);
    drain(k);
    avcodec_free_context(&dec[k]);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    Marks m;
    if (!Scan(argv[i], &m)) {
      std::printf("%s error\n", argv[i]);
      ++failed;
      continue;
    }
    int n = 0;
    double sum = 0, worst = 0;
    for (double f : m.flashes) {
      double best = 1e9;
      for (double b : m.beeps)
        if (std::fabs(b - f) < std::fabs(best)) best = b - f;
      if (std::fabs(best) > 0.4) continue;  // no beep near this flash (a segment's edge)
      ++n;
      sum += best;
      worst = std::max(worst, std::fabs(best));
    }
    std::printf("%s n=%d mean_ms %.1f max_abs_ms %.1f\n", argv[i], n, n ? 1000 * sum / n : 0.0, 1000 * worst);
  }
  return failed ? 1 : 0;
}
