#include "media/Subtitles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/AvInput.h"
#include "media/SubtitleCharset.h"

namespace lz::media {

namespace {

// How far before a window an embedded track is read from: a cue that began
// shortly before it may still be showing.
constexpr double kLookBack = 10;
// Text packets sit in the file at their start time, give or take the muxer's
// interleaving: the read goes this far past the window's end.
constexpr double kReadPast = 2;
// A cue with no end of its own (no duration anywhere) shows this long at most.
constexpr double kDefaultCueSeconds = 5;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    pos = nl + 1;
  }
  return out;
}

// "H:MM:SS,mmm", "MM:SS.mmm", "H:MM:SS.cc": the fraction is a decimal one
// whatever its number of digits. NaN when it is none of these.
double ParseTime(std::string_view s) {
  s = Trim(s);
  double parts[3] = {0, 0, 0};
  int n = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t colon = s.find(':', pos);
    std::string_view part = s.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    if (part.empty() || n == 3) return NAN;
    if (colon == std::string_view::npos) {
      // seconds with an optional fraction after "," or "."
      std::size_t sep = part.find_first_of(",.");
      std::string_view whole = part.substr(0, sep);
      if (whole.empty() || whole.find_first_not_of("0123456789") != std::string_view::npos) return NAN;
      double v = std::atof(std::string(whole).c_str());
      if (sep != std::string_view::npos) {
        std::string_view frac = part.substr(sep + 1);
        if (frac.empty() || frac.find_first_not_of("0123456789") != std::string_view::npos) return NAN;
        v += std::atof(("0." + std::string(frac)).c_str());
      }
      parts[n++] = v;
      break;
    }
    if (part.find_first_not_of("0123456789") != std::string_view::npos) return NAN;
    parts[n++] = std::atof(std::string(part).c_str());
    pos = colon + 1;
  }
  if (n == 1) return NAN;
  if (n == 2) return parts[0] * 60 + parts[1];
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// "start --> end [settings]"; false when the line is no timing line.
bool ParseTiming(std::string_view line, double* start, double* end, std::string* settings) {
  const std::size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return false;
  *start = ParseTime(line.substr(0, arrow));
  std::string_view rest = Trim(line.substr(arrow + 3));
  const std::size_t space = rest.find_first_of(" \t");
  *end = ParseTime(rest.substr(0, space));
  if (settings) *settings = space == std::string_view::npos ? std::string() : std::string(Trim(rest.substr(space)));
  return !std::isnan(*start) && !std::isnan(*end);
}

void AppendEscaped(std::string& out, char c) {
  if (c == '&') out += "&amp;";
  else if (c == '<') out += "&lt;";
  else if (c == '>') out += "&gt;";
  else out += c;
}

// Lines of cue text, each trimmed, empty ones and "-->" (which would read as
// a timing line) taken out.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::string line : lines) {
    std::string_view t = Trim(line);
    if (t.empty()) continue;
    line.assign(t);
    for (std::size_t p; (p = line.find("-->")) != std::string::npos;) line.replace(p, 3, "--&gt;");
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// ASS override blocks {\...} dropped (drawings {\p1}..{\p0} with them), \N and
// \n as line breaks, \h as a no-break space; & < > escaped.
std::string AssText(std::string_view s) {
  std::vector<std::string> lines(1);
  bool drawing = false, italic = false, bold = false, underline = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{') {
      const std::size_t close = s.find('}', i);
      if (close != std::string_view::npos) {
        std::string_view block = s.substr(i + 1, close - i - 1);
        // \p<n> drawings; \i \b \u on or off become WebVTT's own tags.
        for (std::size_t p = block.find('\\'); p != std::string_view::npos; p = block.find('\\', p + 1)) {
          const char tag = p + 1 < block.size() ? block[p + 1] : '\0';
          const char arg = p + 2 < block.size() ? block[p + 2] : '\0';
          const bool digit = std::isdigit(static_cast<unsigned char>(arg)) &&
                             (p + 3 >= block.size() || block[p + 3] == '\\' || tag == 'b' || tag == 'p');
          if (!digit) continue;
          if (tag == 'p') {
            drawing = arg != '0';
          } else if (tag == 'i' || tag == 'b' || tag == 'u') {
            const bool on = arg != '0';
            bool& state = tag == 'i' ? italic : tag == 'b' ? bold : underline;
            if (on != state) lines.back() += std::string(on ? "<" : "</") + tag + ">";
            state = on;
          }
        }
        i = close;
        continue;
      }
    }
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == 'N' || s[i + 1] == 'n')) {
      lines.emplace_back();
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < s.size() && s[i + 1] == 'h') {
      if (!drawing) lines.back() += "\xC2\xA0";
      ++i;
      continue;
    }
    if (drawing) continue;
    AppendEscaped(lines.back(), c);
  }
  return JoinLines(lines);
}

// SubRip text: <i> <b> <u> kept, other tags (<font ...>) and ASS blocks
// ({\an8}) dropped, the rest escaped.
std::string SrtLine(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{' && i + 1 < s.size() && s[i + 1] == '\\') {
      const std::size_t close = s.find('}', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (c == '<') {
      const std::size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        const std::string tag = Lower(s.substr(i + 1, close - i - 1));
        const std::string name = tag.substr(tag[0] == '/' ? 1 : 0);
        const bool word = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0]));
        if (tag == "i" || tag == "b" || tag == "u" || tag == "/i" || tag == "/b" || tag == "/u") {
          out += "<" + tag + ">";
          i = close;
          continue;
        }
        if (word && close - i < 200) {
          i = close;
          continue;
        }
      }
    }
    AppendEscaped(out, c);
  }
  return out;
}

void Finish(SubtitleParse& r) {
  std::vector<Cue> kept;
  for (Cue& c : r.cues)
    if (c.end > c.start && !c.text.empty()) kept.push_back(std::move(c));
  std::stable_sort(kept.begin(), kept.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
  r.cues = std::move(kept);
  r.ok = true;
}

bool AllDigits(std::string_view s) {
  s = Trim(s);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void ParseSrt(std::string_view text, SubtitleParse& r) {
  Cue cue;
  std::vector<std::string> lines;
  bool open = false, blank = false;
  auto close = [&] {
    if (!open) return;
    cue.text = JoinLines(lines);
    r.cues.push_back(cue);
    open = false;
  };
  for (std::string_view line : Lines(text)) {
    double start, end;
    if (ParseTiming(line, &start, &end, nullptr)) {
      // Files without blank lines between cues: the next cue's number ended up as text.
      if (open && !lines.empty() && AllDigits(lines.back())) lines.pop_back();
      close();
      cue = Cue{start, end, {}, {}};
      lines.clear();
      open = true;
      blank = false;
      continue;
    }
    if (!open) continue;
    if (Trim(line).empty()) {
      blank = true;
      continue;
    }
    if (blank) {  // after a blank line: the next cue's number, or text the file forgot to separate
      if (AllDigits(line)) continue;
      blank = false;
    }
    lines.push_back(SrtLine(line));
  }
  close();
}

void ParseVtt(std::string_view text, SubtitleParse& r) {
  std::vector<std::string_view> block;
  auto flush = [&] {
    if (block.empty()) return;
    std::size_t i = 0;
    const std::string_view first = Trim(block[0]);
    if (first.rfind("WEBVTT", 0) == 0 || first.rfind("NOTE", 0) == 0 || first.rfind("STYLE", 0) == 0 ||
        first.rfind("REGION", 0) == 0) {
      if (first.find("-->") == std::string_view::npos) {
        block.clear();
        return;
      }
    }
    if (block[0].find("-->") == std::string_view::npos) i = 1;  // the cue's identifier
    Cue cue;
    if (i < block.size() && ParseTiming(block[i], &cue.start, &cue.end, &cue.settings)) {
      std::vector<std::string> lines;
      for (std::size_t k = i + 1; k < block.size(); ++k) lines.emplace_back(block[k]);
      cue.text = JoinLines(lines);
      r.cues.push_back(std::move(cue));
    }
    block.clear();
  };
  for (std::string_view line : Lines(text)) {
    if (Trim(line).empty()) flush();
    else block.push_back(line);
  }
  flush();
}

// The fields of an ASS event line after "Dialogue:": the last one (Text) takes the rest.
std::vector<std::string_view> SplitFields(std::string_view s, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t comma = s.find(',');
    if (comma == std::string_view::npos) break;
    out.push_back(Trim(s.substr(0, comma)));
    s.remove_prefix(comma + 1);
  }
  out.push_back(s);
  return out;
}

void ParseAss(std::string_view text, SubtitleParse& r) {
  // The v4+ and v4 (SSA) default order; a Format line in [Events] says otherwise.
  std::vector<std::string> format = {"layer", "start", "end", "style", "name", "marginl", "marginr", "marginv", "effect", "text"};
  bool events = false;
  for (std::string_view line : Lines(text)) {
    std::string_view t = Trim(line);
    if (!t.empty() && t.front() == '[') {
      events = Lower(t) == "[events]";
      continue;
    }
    if (!events) continue;
    if (StartsWithNoCase(t, "format:")) {
      format.clear();
      for (std::string_view f : SplitFields(t.substr(7), std::numeric_limits<std::size_t>::max()))
        format.push_back(Lower(Trim(f)));
      continue;
    }
    if (!StartsWithNoCase(t, "dialogue:")) continue;
    const auto fields = SplitFields(line.substr(line.find(':') + 1), format.size());
    if (fields.size() != format.size()) continue;
    Cue cue{NAN, NAN, {}, {}};
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] == "start") cue.start = ParseTime(fields[i]);
      else if (format[i] == "end") cue.end = ParseTime(fields[i]);
      else if (format[i] == "text") cue.text = AssText(fields[i]);
    }
    if (!std::isnan(cue.start) && !std::isnan(cue.end)) r.cues.push_back(std::move(cue));
  }
}

// "{start}{end}text" in frames; "|" breaks lines, "{y:i}"-like codes are dropped.
bool MicroDvdLine(std::string_view line, long* a, long* b, std::string_view* rest) {
  line = Trim(line);
  if (line.size() < 4 || line[0] != '{') return false;
  const std::size_t c1 = line.find('}');
  if (c1 == std::string_view::npos || !AllDigits(line.substr(1, c1 - 1))) return false;
  if (c1 + 1 >= line.size() || line[c1 + 1] != '{') return false;
  const std::size_t c2 = line.find('}', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  std::string_view second = line.substr(c1 + 2, c2 - c1 - 2);
  if (!second.empty() && !AllDigits(second)) return false;
  *a = std::atol(std::string(line.substr(1, c1 - 1)).c_str());
  *b = second.empty() ? -1 : std::atol(std::string(second).c_str());
  *rest = line.substr(c2 + 1);
  return true;
}

void ParseMicroDvd(std::string_view text, double fps, SubtitleParse& r) {
  bool first = true;
  for (std::string_view line : Lines(text)) {
    long a, b;
    std::string_view rest;
    if (!MicroDvdLine(line, &a, &b, &rest)) continue;
    if (first && a <= 1 && b <= 1) {  // "{1}{1}25": the file's frame rate
      first = false;
      char* end = nullptr;
      const std::string value(Trim(rest));
      const double v = std::strtod(value.c_str(), &end);
      if (end && *end == '\0' && v > 1 && v < 200) {
        fps = v;
        continue;
      }
    }
    first = false;
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if (c == '{') {
        const std::size_t close = rest.find('}', i);
        if (close != std::string_view::npos && close > i + 2 && rest[i + 2] == ':') {
          i = close;
          continue;
        }
      }
      if (c == '|') {
        lines.emplace_back();
        continue;
      }
      AppendEscaped(lines.back(), c);
    }
    Cue cue;
    cue.start = a / fps;
    cue.end = b >= 0 ? b / fps : cue.start + kDefaultCueSeconds;
    cue.text = JoinLines(lines);
    r.cues.push_back(std::move(cue));
  }
}

std::string Extension(const std::string& name) {
  const std::size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return {};
  return Lower(name.substr(dot + 1));
}

std::string FormatTime(double t) {
  long long ms = std::llround(std::max(0.0, t) * 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return buf;
}

}  // namespace

SubtitleParse ParseSubtitleFile(std::string_view bytes, const std::string& name, double fps) {
  SubtitleParse r;
  DecodedText decoded = DecodeSubtitleText(bytes);
  r.charset = decoded.charset;
  const std::string& text = decoded.utf8;
  std::string_view head = Trim(std::string_view(text).substr(0, 4096));
  while (!head.empty() && (head.front() == '\n')) head = Trim(head.substr(1));
  std::string firstLine(head.substr(0, head.find('\n')));
  const std::string lowerHead = Lower(std::string_view(text).substr(0, 64 * 1024));
  long a, b;
  std::string_view rest;
  const std::string ext = Extension(name);
  if (head.rfind("WEBVTT", 0) == 0) r.format = "vtt";
  else if (lowerHead.find("[script info]") != std::string::npos || lowerHead.find("[events]") != std::string::npos)
    r.format = "ass";
  else if (MicroDvdLine(firstLine, &a, &b, &rest)) r.format = "microdvd";
  else if (lowerHead.find("-->") != std::string::npos) r.format = ext == "vtt" ? "vtt" : "srt";
  if (r.format.empty()) {
    r.error = ext == "sub" ? "这个 .sub 字幕不是文字字幕（可能是图形字幕），无法显示"
                           : "无法识别的字幕格式";
    return r;
  }
  if (r.format == "vtt") ParseVtt(text, r);
  else if (r.format == "ass") ParseAss(text, r);
  else if (r.format == "microdvd") ParseMicroDvd(text, fps > 0 ? fps : 23.976, r);
  else ParseSrt(text, r);
  Finish(r);
  if (r.cues.empty()) {
    r.ok = false;
    r.error = "字幕文件里没有可显示的字幕";
  }
  return r;
}

std::string ToWebVtt(const std::vector<Cue>& cues) {
  std::string out = "WEBVTT\n\n";
  for (const Cue& c : cues) {
    if (c.end <= 0 || c.end <= c.start || c.text.empty()) continue;
    out += FormatTime(c.start) + " --> " + FormatTime(c.end);
    if (!c.settings.empty()) out += " " + c.settings;
    out += "\n" + c.text + "\n\n";
  }
  return out;
}

std::vector<Cue> CuesInWindow(const std::vector<Cue>& cues, double from, double to) {
  std::vector<Cue> out;
  for (const Cue& c : cues)
    if (c.end > from && c.start < to) out.push_back(c);
  return out;
}

std::vector<const StreamInfo*> EmbeddedTextTracks(const MediaInfo& info) {
  std::vector<const StreamInfo*> out;
  for (const StreamInfo& s : info.streams)
    if (s.kind == StreamKind::Subtitle && s.textSubtitle && s.decodable) out.push_back(&s);
  return out;
}

double HlsOrigin(const MediaInfo& info) {
  // hls.js maps the first segment's earliest timestamp (sound or picture) to 0.
  return info.startTime;
}

namespace {

struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The Text field of a decoder's ASS event: "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text".
std::string_view AssEventText(const char* ass) {
  std::string_view s(ass ? ass : "");
  if (s.rfind("Dialogue:", 0) == 0) {  // the older form with times: "Dialogue: Layer,Start,End,Style,..."
    s.remove_prefix(9);
    for (int i = 0; i < 9 && !s.empty(); ++i) {
      const std::size_t comma = s.find(',');
      s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    }
    return s;
  }
  for (int i = 0; i < 8 && !s.empty(); ++i) {
    const std::size_t comma = s.find(',');
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
  }
  return s;
}

}  // namespace

EmbeddedCues CuesOfEmbeddedTrack(ByteSource& source, int stream, double from, double to, bool hls,
                                 const std::atomic<bool>& cancel) {
  EmbeddedCues r;
  detail::AvInput input(source, cancel);
  if (!input.Open(&r.error)) return r;
  AVFormatContext* in = input.ctx();
  if (stream < 0 || stream >= static_cast<int>(in->nb_streams) ||
      in->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
    r.error = "没有这条字幕";
    return r;
  }
  AVStream* st = in->streams[stream];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  std::unique_ptr<AVCodecContext, CodecCloser> dec(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) {
    r.error = "无法解码这条字幕";
    return r;
  }
  dec->pkt_timebase = st->time_base;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) {
    r.error = "无法解码这条字幕";
    return r;
  }
  const double fileStart = in->start_time != AV_NOPTS_VALUE ? in->start_time / double(AV_TIME_BASE) : 0;
  const double origin = hls ? fileStart : 0;
  const double srcFrom = from + origin, srcTo = to + origin;
  if (srcFrom - kLookBack > fileStart) {
    const int64_t ts = static_cast<int64_t>((srcFrom - kLookBack) * AV_TIME_BASE);
    avformat_seek_file(in, -1, INT64_MIN, ts, ts, 0);
  }
  std::vector<Cue> found;
  std::vector<std::size_t> open;  // cues still waiting for an end (the next cue's start)
  std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
  bool ended = true;
  int err;
  while ((err = av_read_frame(in, pkt.get())) >= 0) {
    if (cancel.load()) break;
    const AVStream* ps = in->streams[pkt->stream_index];
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const double t = ts == AV_NOPTS_VALUE ? NAN : ts * av_q2d(ps->time_base);
    if (pkt->stream_index == stream && !std::isnan(t)) {
      AVSubtitle sub{};
      int got = 0;
      if (avcodec_decode_subtitle2(dec.get(), &sub, &got, pkt.get()) >= 0 && got) {
        const double start = t + sub.start_display_time / 1000.0;
        double end = NAN;
        if (pkt->duration > 0) end = t + pkt->duration * av_q2d(ps->time_base);
        else if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
          end = t + sub.end_display_time / 1000.0;
        for (const std::size_t i : open) found[i].end = std::min(found[i].start + kDefaultCueSeconds, start);
        open.clear();
        for (unsigned i = 0; i < sub.num_rects; ++i) {
          const AVSubtitleRect* rect = sub.rects[i];
          std::string text;
          if (rect->type == SUBTITLE_ASS && rect->ass) text = AssText(AssEventText(rect->ass));
          else if (rect->type == SUBTITLE_TEXT && rect->text) text = SrtLine(rect->text);
          if (text.empty()) continue;
          if (std::isnan(end)) open.push_back(found.size());
          found.push_back(Cue{start - origin, (std::isnan(end) ? start + kDefaultCueSeconds : end) - origin,
                              std::move(text), {}});
        }
        avsubtitle_free(&sub);
      }
      av_packet_unref(pkt.get());
      if (t > srcTo + kReadPast) {
        ended = false;
        break;
      }
      continue;
    }
    av_packet_unref(pkt.get());
    if (!std::isnan(t) && t > srcTo + kReadPast) {
      ended = false;
      break;
    }
  }
  if (cancel.load()) {
    r.error = "已取消";
    return r;
  }
  if (err < 0 && err != AVERROR_EOF && !input.readError().empty()) {
    r.error = input.readError();
    return r;
  }
  std::stable_sort(found.begin(), found.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
  r.cues = CuesInWindow(found, from, to);
  r.ended = ended;
  r.readUntil = ended ? std::numeric_limits<double>::infinity() : to;
  r.ok = true;
  return r;
}

}  // namespace lz::media
