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
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Calls `line` with each line of `text` ("\n" or "\r\n" ended) until it
// returns false. No list of the lines is made: a file of newlines would make
// a list many times its size.
template <typename F>
void ForEachLine(std::string_view text, F line) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = text.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!line(l)) return;
    pos = nl + 1;
  }
}

// "H:MM:SS,mmm", "MM:SS.mmm", "H:MM:SS.cc": the fraction is a decimal one
// whatever its number of digits. NaN when it is none of these.
double ParseTime(std::string_view s) {
  s = Trim(s);
  if (s.size() > 64) return NAN;  // no time is written this long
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
  if (settings) {
    // Settings are a few words ("line:0 align:start"); more is no setting.
    std::string_view s = space == std::string_view::npos ? std::string_view() : Trim(rest.substr(space));
    *settings = s.size() <= 256 ? std::string(s) : std::string();
  }
  return !std::isnan(*start) && !std::isnan(*end);
}

// Cuts `s` to at most `max` bytes where nothing is left in half: a UTF-8
// character, a tag ("<i") or an entity ("&am").
void CutSafely(std::string& s, std::size_t max) {
  if (s.size() > max) s.resize(max);
  std::size_t i = s.size(), continuation = 0;
  while (i > 0 && continuation < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i, ++continuation;
  if (i > 0) {
    const unsigned char lead = static_cast<unsigned char>(s[i - 1]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (continuation + 1 < len) s.resize(i - 1);
  }
  const std::size_t lt = s.rfind('<');
  if (lt != std::string::npos && s.find('>', lt) == std::string::npos) s.resize(lt);
  const std::size_t amp = s.rfind('&');
  if (amp != std::string::npos && s.size() - amp <= 10 && s.find(';', amp) == std::string::npos) s.resize(amp);
}

// The text of one cue, put together a piece at a time. Lines are trimmed,
// empty ones dropped, "-->" (which would read as a timing line) escaped. A
// line stops growing at kMaxCueLineBytes and the cue at kMaxCueTextBytes
// ("…" marks the cut): whatever the input, a cue costs a bounded amount of
// memory, and each piece is O(1) to add.
class CueText {
 public:
  void Put(char c) {
    if (Room(1)) m_line += c;
  }
  void Put(std::string_view s) {
    if (Room(s.size())) m_line += s;
    else if (!m_textFull) m_line += s.substr(0, kMaxCueLineBytes - std::min(kMaxCueLineBytes, m_line.size()));  // cut
  }
  void PutEscaped(char c) {
    if (c == '&') Put("&amp;");
    else if (c == '<') Put("&lt;");
    else if (c == '>') Put("&gt;");
    else Put(c);
  }
  void NewLine() { EndLine(); }
  std::string Finish() {
    EndLine();
    return std::move(m_out);
  }

 private:
  bool Room(std::size_t n) {
    if (m_lineFull || m_textFull) return false;
    if (m_line.size() + n > kMaxCueLineBytes) {
      m_lineFull = true;
      return false;
    }
    return true;
  }
  void EndLine() {
    const std::string_view t = Trim(m_line);
    if (!t.empty() && !m_textFull) {
      std::string line;
      line.reserve(t.size());
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '-' && t.substr(i, 3) == "-->") {
          line += "--&gt;";
          i += 2;
        } else {
          line += t[i];
        }
      }
      if (m_lineFull) {
        CutSafely(line, kMaxCueLineBytes);
        line += "…";
      }
      // Room is kept for the "…" of a cut: the text never passes the limit.
      constexpr std::size_t kText = kMaxCueTextBytes - 8;
      const std::size_t sep = m_out.empty() ? 0 : 1;
      if (m_out.size() + sep + line.size() > kText) {
        m_textFull = true;
        CutSafely(line, kText - std::min(kText, m_out.size() + sep));
        line += "…";
      }
      if (!m_out.empty()) m_out += '\n';
      m_out += line;
    }
    m_line.clear();
    m_lineFull = false;
  }

  std::string m_line, m_out;
  bool m_lineFull = false, m_textFull = false;
};

// The next `c` in `s` at or after `from`, remembered between calls: a text
// of many openers and no closer is searched once, not once per opener.
class NextOf {
 public:
  NextOf(std::string_view s, char c) : m_s(s), m_c(c) {}
  std::size_t From(std::size_t from) {
    if (!m_known || (m_at != std::string_view::npos && m_at < from)) {
      m_at = m_s.find(m_c, from);
      m_known = true;
    }
    return m_at;
  }

 private:
  std::string_view m_s;
  char m_c;
  std::size_t m_at = std::string_view::npos;
  bool m_known = false;
};

// ASS override blocks {\...} dropped (drawings {\p1}..{\p0} with them), \N and
// \n as line breaks, \h as a no-break space; & < > escaped.
void AssText(std::string_view s, CueText& out) {
  bool drawing = false, italic = false, bold = false, underline = false;
  NextOf closeBrace(s, '}');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{') {
      const std::size_t close = closeBrace.From(i);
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
            if (on != state) {
              const char t[] = {'<', '/', tag, '>'};
              out.Put(on ? std::string_view("<") : std::string_view("</"));
              out.Put(std::string_view(t + 2, 2));
            }
            state = on;
          }
        }
        i = close;
        continue;
      }
    }
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == 'N' || s[i + 1] == 'n')) {
      out.NewLine();
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < s.size() && s[i + 1] == 'h') {
      if (!drawing) out.Put("\xC2\xA0");
      ++i;
      continue;
    }
    if (drawing) continue;
    out.PutEscaped(c);
  }
}

std::string AssText(std::string_view s) {
  CueText out;
  AssText(s, out);
  return out.Finish();
}

// SubRip text: <i> <b> <u> kept, other tags (<font ...>) and ASS blocks
// ({\an8}) dropped, the rest escaped. A tag is at most 200 bytes: a "<" with
// no ">" that near is text.
void SrtLine(std::string_view s, CueText& out) {
  constexpr std::size_t kMaxTag = 200;
  NextOf closeBrace(s, '}'), closeAngle(s, '>');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{' && i + 1 < s.size() && s[i + 1] == '\\') {
      const std::size_t close = closeBrace.From(i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (c == '<') {
      const std::size_t close = closeAngle.From(i);
      if (close != std::string_view::npos && close - i < kMaxTag) {
        const std::string tag = Lower(s.substr(i + 1, close - i - 1));
        const std::string_view name = std::string_view(tag).substr(!tag.empty() && tag[0] == '/' ? 1 : 0);
        const bool word = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0]));
        if (tag == "i" || tag == "b" || tag == "u" || tag == "/i" || tag == "/b" || tag == "/u") {
          out.Put("<");
          out.Put(tag);
          out.Put(">");
          i = close;
          continue;
        }
        if (word) {
          i = close;
          continue;
        }
      }
    }
    if (c == '\n') {
      out.NewLine();
      continue;
    }
    out.PutEscaped(c);
  }
}

std::string SrtLine(std::string_view s) {
  CueText out;
  SrtLine(s, out);
  return out.Finish();
}

// Cues as a file's parser makes them: at most kMaxCues and kMaxCueTextTotal
// bytes of text; past either, Add says to stop.
class CueList {
 public:
  explicit CueList(SubtitleParse& r) : m_r(r) {}
  bool Add(Cue cue) {
    if (m_full) return false;
    if (!(cue.end > cue.start) || cue.text.empty()) return true;  // nothing to show: costs nothing kept
    if (m_r.cues.size() >= kMaxCues) {
      m_full = true;
      m_r.notice = "字幕条数太多（超过 " + std::to_string(kMaxCues) + " 条），后面的字幕没有显示";
      return false;
    }
    if (m_bytes + cue.text.size() > kMaxCueTextTotal) {
      m_full = true;
      m_r.notice = "字幕内容太多（超过 " + std::to_string(kMaxCueTextTotal >> 20) + " MB），后面的字幕没有显示";
      return false;
    }
    m_bytes += cue.text.size() + cue.settings.size();
    m_r.cues.push_back(std::move(cue));
    return true;
  }
  bool Full() const { return m_full; }

 private:
  SubtitleParse& m_r;
  std::size_t m_bytes = 0;
  bool m_full = false;
};

void Finish(SubtitleParse& r) {
  std::stable_sort(r.cues.begin(), r.cues.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
  if (!r.notice.empty() && !r.cues.empty()) {
    // Where the subtitles stop, the page says why.
    double last = 0;
    for (const Cue& c : r.cues) last = std::max(last, c.end);
    r.cues.push_back(Cue{last, last + kDefaultCueSeconds, r.notice, {}});
  }
  r.ok = true;
}

bool AllDigits(std::string_view s) {
  s = Trim(s);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void ParseSrt(std::string_view text, CueList& list) {
  Cue cue;
  CueText lines;
  bool open = false, blank = false, any = false;
  // A line of digits is held back: followed by a timing line it was the
  // next cue's number (files without blank lines between cues).
  std::string_view digits;
  auto put = [&](std::string_view line) {
    if (any) lines.NewLine();
    SrtLine(line, lines);
    any = true;
  };
  auto close = [&] {
    if (!open) return true;
    if (!digits.empty()) put(digits);
    digits = {};
    open = false;
    cue.text = lines.Finish();
    lines = CueText();
    any = false;
    return list.Add(std::move(cue));
  };
  ForEachLine(text, [&](std::string_view line) {
    double start, end;
    if (ParseTiming(line, &start, &end, nullptr)) {
      digits = {};
      if (!close()) return false;
      cue = Cue{start, end, {}, {}};
      open = true;
      blank = false;
      return true;
    }
    if (!open) return true;
    if (Trim(line).empty()) {
      blank = true;
      return true;
    }
    if (blank) {  // after a blank line: the next cue's number, or text the file forgot to separate
      if (AllDigits(line)) return true;
      blank = false;
    }
    if (!digits.empty()) put(digits);
    digits = {};
    if (AllDigits(line)) digits = line;
    else put(line);
    return true;
  });
  close();
}

void ParseVtt(std::string_view text, CueList& list) {
  // Blocks are separated by blank lines: a header or note (skipped), or a
  // cue: an optional identifier, the timing line, the text.
  enum { kBetween, kIdentified, kText, kSkip } state = kBetween;
  Cue cue;
  CueText lines;
  bool any = false;
  auto close = [&] {
    if (state != kText) return true;
    cue.text = lines.Finish();
    lines = CueText();
    any = false;
    return list.Add(std::move(cue));
  };
  ForEachLine(text, [&](std::string_view line) {
    if (Trim(line).empty()) {
      const bool more = close();
      state = kBetween;
      return more;
    }
    switch (state) {
      case kBetween: {
        const std::string_view first = Trim(line);
        const bool arrow = line.find("-->") != std::string_view::npos;
        if (!arrow && (first.rfind("WEBVTT", 0) == 0 || first.rfind("NOTE", 0) == 0 || first.rfind("STYLE", 0) == 0 ||
                       first.rfind("REGION", 0) == 0)) {
          state = kSkip;
        } else if (!arrow) {
          state = kIdentified;  // the cue's identifier
        } else {
          cue = Cue{};
          state = ParseTiming(line, &cue.start, &cue.end, &cue.settings) ? kText : kSkip;
        }
        break;
      }
      case kIdentified:
        cue = Cue{};
        state = ParseTiming(line, &cue.start, &cue.end, &cue.settings) ? kText : kSkip;
        break;
      case kText:
        if (any) lines.NewLine();
        lines.Put(line);
        any = true;
        break;
      case kSkip:
        break;
    }
    return true;
  });
  close();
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

void ParseAss(std::string_view text, CueList& list) {
  // The v4+ and v4 (SSA) default order; a Format line in [Events] says otherwise.
  constexpr std::size_t kMaxFields = 32;  // a real Format line has 10
  std::size_t fieldCount = 10, startField = 1, endField = 2, textField = 9;
  bool events = false;
  ForEachLine(text, [&](std::string_view line) {
    std::string_view t = Trim(line);
    if (!t.empty() && t.front() == '[') {
      events = t.size() == 8 && StartsWithNoCase(t, "[events]");
      return true;
    }
    if (!events) return true;
    if (StartsWithNoCase(t, "format:")) {
      const auto fields = SplitFields(t.substr(7), kMaxFields + 1);
      if (fields.size() > kMaxFields) return true;
      fieldCount = fields.size();
      startField = endField = textField = kMaxFields;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string f = Lower(Trim(fields[i]).substr(0, 16));
        if (f == "start") startField = i;
        else if (f == "end") endField = i;
        else if (f == "text") textField = i;
      }
      return true;
    }
    if (!StartsWithNoCase(t, "dialogue:")) return true;
    const auto fields = SplitFields(line.substr(line.find(':') + 1), fieldCount);
    if (fields.size() != fieldCount || startField >= fieldCount || endField >= fieldCount) return true;
    Cue cue{ParseTime(fields[startField]), ParseTime(fields[endField]), {}, {}};
    if (std::isnan(cue.start) || std::isnan(cue.end)) return true;
    if (textField < fieldCount) cue.text = AssText(fields[textField]);
    return list.Add(std::move(cue));
  });
}

// "{start}{end}text" in frames; "|" breaks lines, "{y:i}"-like codes are dropped.
bool MicroDvdLine(std::string_view line, long* a, long* b, std::string_view* rest) {
  line = Trim(line);
  if (line.size() < 4 || line[0] != '{') return false;
  const std::size_t c1 = line.find('}');
  if (c1 == std::string_view::npos || c1 > 12 || !AllDigits(line.substr(1, c1 - 1))) return false;
  if (c1 + 1 >= line.size() || line[c1 + 1] != '{') return false;
  const std::size_t c2 = line.find('}', c1 + 1);
  if (c2 == std::string_view::npos || c2 - c1 > 12) return false;
  std::string_view second = line.substr(c1 + 2, c2 - c1 - 2);
  if (!second.empty() && !AllDigits(second)) return false;
  *a = std::atol(std::string(line.substr(1, c1 - 1)).c_str());
  *b = second.empty() ? -1 : std::atol(std::string(second).c_str());
  *rest = line.substr(c2 + 1);
  return true;
}

void ParseMicroDvd(std::string_view text, double fps, CueList& list) {
  bool first = true;
  ForEachLine(text, [&](std::string_view line) {
    long a, b;
    std::string_view rest;
    if (!MicroDvdLine(line, &a, &b, &rest)) return true;
    if (first && a <= 1 && b <= 1) {  // "{1}{1}25": the file's frame rate
      first = false;
      char* end = nullptr;
      const std::string value(Trim(rest).substr(0, 32));
      const double v = std::strtod(value.c_str(), &end);
      if (end && *end == '\0' && v > 1 && v < 200) {
        fps = v;
        return true;
      }
    }
    first = false;
    CueText lines;
    NextOf closeBrace(rest, '}');
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if (c == '{' && i + 2 < rest.size() && rest[i + 2] == ':') {
        const std::size_t close = closeBrace.From(i);
        if (close != std::string_view::npos && close > i + 2) {
          i = close;
          continue;
        }
      }
      if (c == '|') {
        lines.NewLine();
        continue;
      }
      lines.PutEscaped(c);
    }
    Cue cue;
    cue.start = a / fps;
    cue.end = b >= 0 ? b / fps : cue.start + kDefaultCueSeconds;
    cue.text = lines.Finish();
    return list.Add(std::move(cue));
  });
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

std::string SubtitleTooLargeMessage() {
  return "字幕文件太大（超过 " + std::to_string(kMaxSubtitleFileBytes >> 20) + " MB）";
}

SubtitleParse ParseSubtitleFile(std::string_view bytes, const std::string& name, double fps) {
  SubtitleParse r;
  if (bytes.size() > kMaxSubtitleFileBytes) {
    r.error = SubtitleTooLargeMessage();
    return r;
  }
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
  CueList list(r);
  if (r.format == "vtt") ParseVtt(text, list);
  else if (r.format == "ass") ParseAss(text, list);
  else if (r.format == "microdvd") ParseMicroDvd(text, fps > 0 ? fps : 23.976, list);
  else ParseSrt(text, list);
  Finish(r);
  if (r.cues.empty()) {
    r.ok = false;
    r.error = "字幕文件里没有可显示的字幕";
  }
  return r;
}

std::string ToWebVtt(const std::vector<Cue>& cues) {
  std::string out = "WEBVTT\n\n";
  std::size_t size = out.size();
  for (const Cue& c : cues) size += c.text.size() + c.settings.size() + 40;
  out.reserve(size);
  for (const Cue& c : cues) {
    if (c.end <= 0 || c.end <= c.start || c.text.empty()) continue;
    out += FormatTime(c.start) + " --> " + FormatTime(c.end);
    if (!c.settings.empty()) out += " " + c.settings;
    out += '\n';
    out += c.text;
    out += "\n\n";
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
  // A window keeps what a file keeps at most; past that the read stops where
  // it got to, and the next window starts there.
  std::size_t textBytes = 0;
  double fullAt = NAN;  // source time of the packet that filled the window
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
          if (found.size() >= kMaxCues || textBytes + text.size() > kMaxCueTextTotal) {
            fullAt = t;
            break;
          }
          textBytes += text.size();
          if (std::isnan(end)) open.push_back(found.size());
          found.push_back(Cue{start - origin, (std::isnan(end) ? start + kDefaultCueSeconds : end) - origin,
                              std::move(text), {}});
        }
        avsubtitle_free(&sub);
      }
      av_packet_unref(pkt.get());
      if (!std::isnan(fullAt)) {
        ended = false;
        break;
      }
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
  if (!std::isnan(fullAt)) {
    // Cues starting before the packet that did not fit are all in; the next
    // window starts there (a second on at least, so that the page moves on
    // even when one moment holds more than a window keeps).
    r.readUntil = std::min(to, std::max(fullAt - origin, from + 1));
    r.cues = CuesInWindow(found, from, r.readUntil);
    r.ok = true;
    return r;
  }
  r.cues = CuesInWindow(found, from, to);
  r.ended = ended;
  r.readUntil = ended ? std::numeric_limits<double>::infinity() : to;
  r.ok = true;
  return r;
}

}  // namespace lz::media
