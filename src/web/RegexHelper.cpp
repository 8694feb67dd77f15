#include "web/RegexHelper.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "text/Gbk.h"

namespace lz {
namespace {

// Bounds that keep a runaway expression or a huge text from freezing or
// exhausting the box. Hitting one ends the match list where it stands.
constexpr uint32_t kMatchLimit = 50'000'000;  // backtracking steps per search
constexpr uint32_t kDepthLimit = 1'000'000;   // nested backtracking frames (interpreter)
constexpr uint32_t kHeapLimitKiB = 128 * 1024;
constexpr size_t kJitStackMax = 16 * 1024 * 1024;
constexpr size_t kMaxMatches = 2'000'000;
// The match limit bounds one start position only; this bounds the whole run.
constexpr auto kTimeBudget = std::chrono::seconds(5);
// Start positions are tried in windows, so that the time can be checked
// between them; a window shrinks when it was slow, grows when it was quick.
constexpr size_t kFirstWindow = 256;
constexpr auto kQuickWindow = std::chrono::milliseconds(1);
constexpr auto kSlowWindow = std::chrono::milliseconds(20);
constexpr size_t kMaxTextBytes = INT_MAX / 2;

// The time the searches are measured with. The coarse monotonic clock moves
// in steps of a few milliseconds, fine enough for a budget of seconds and
// windows of tens of milliseconds (a quick window mostly reads as taking no
// time), and costs a fraction of a fine reading, of which a list of many
// short rows makes one per row.
std::chrono::nanoseconds SearchClock() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
#else
  return std::chrono::steady_clock::now().time_since_epoch();
#endif
}

// A match list that outgrows this moves to a buffer of whole huge pages: on a
// virtual machine the first touch of each fresh 4 KiB page of a long list
// costs more than finding the matches it holds.
constexpr size_t kOffsetsOnHeap = 64 * 1024;
constexpr size_t kHugePage = size_t(2) << 20;

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

// Step past the UTF-8 character that starts at `at`.
size_t NextChar(std::string_view s, size_t at) {
  ++at;
  while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// Maps offsets in the UTF-8 text decoded from a GBK text (character
// boundaries) back to GBK offsets. An ASCII character is one byte in both; a
// double-byte GBK character decodes to a 2- or 3-byte UTF-8 character; a lone
// byte 0x80-0xFF to a 3-byte one. So the GBK offset is the UTF-8 offset plus
// one per non-ASCII lead byte, less one per continuation byte, less one per
// lone-byte character before it. Bytes are counted sixteen (or eight) at a
// time, from where the previous question left off, in either direction.
class OffsetMapper {
 public:
  // `readable`: bytes that may be read from utf8.data(), at least its size.
  OffsetMapper(std::string_view utf8, size_t readable, const std::vector<size_t>& lone)
      : m_utf8(utf8), m_readable(readable), m_lone(lone) {}

  size_t ToGbk(size_t at) {
    if (at >= m_at)
      m_balance += Balance(m_at, at);
    else
      m_balance -= Balance(at, m_at);
    m_at = at;
    while (m_loneBefore < m_lone.size() && m_lone[m_loneBefore] < at) ++m_loneBefore;
    while (m_loneBefore > 0 && m_lone[m_loneBefore - 1] >= at) --m_loneBefore;
    return size_t(int64_t(at) + m_balance - int64_t(m_loneBefore));
  }

 private:
  // Lead bytes less continuation bytes of the non-ASCII characters in [a, b).
  int64_t Balance(size_t a, size_t b) const {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    const char* p = m_utf8.data();
    int64_t leads = 0, high = 0;
#ifdef __SSE2__
    // Sixteen at a time: bytes 0x80-0xFF (high) and 0x80-0xBF (continuation)
    // counted per lane, so leads = high - continuation. A last block shorter
    // than sixteen is read whole where the buffer allows and its lanes past
    // `b` masked off (most ranges asked for are short: the groups of a match).
    static constexpr char kTail[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    while (a < b) {
      const size_t blocks = std::min<size_t>((b - a) / 16, 255);
      const __m128i zero = _mm_setzero_si128(), below0xC0 = _mm_set1_epi8(-64);
      __m128i highCount = zero, contCount = zero;
      for (size_t k = 0; k < blocks; ++k, a += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + a));
        highCount = _mm_sub_epi8(highCount, _mm_cmplt_epi8(v, zero));
        contCount = _mm_sub_epi8(contCount, _mm_cmplt_epi8(v, below0xC0));
      }
      const bool partial = b - a < 16 && a < b && a + 16 <= m_readable;
      if (partial) {
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + 16 - (b - a)));
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + a)), keep);
        highCount = _mm_sub_epi8(highCount, _mm_cmplt_epi8(v, zero));
        contCount = _mm_sub_epi8(contCount, _mm_cmplt_epi8(v, below0xC0));
        a = b;
      }
      const __m128i h = _mm_sad_epu8(highCount, zero), c = _mm_sad_epu8(contCount, zero);
      const int64_t hs = _mm_cvtsi128_si64(h) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h));
      const int64_t cs = _mm_cvtsi128_si64(c) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(c, c));
      high += hs;
      leads += hs - cs;
      if (b - a < 16 && !partial) break;  // the rest, at the end of the buffer, byte by byte
    }
#endif
    while (b - a >= 8) {
      // Per-byte counters, summed before any of them can pass 255.
      const size_t words = std::min<size_t>((b - a) / 8, 255);
      uint64_t leadCount = 0, highCount = 0;
      for (size_t k = 0; k < words; ++k, a += 8) {
        uint64_t w;
        std::memcpy(&w, p + a, 8);
        const uint64_t h = w & kHigh;
        highCount += h >> 7;
        leadCount += (h & (w << 1)) >> 7;  // 11xxxxxx: bit 6 set beside bit 7
      }
      auto sum = [](uint64_t c) {
        c = (c & kLanes) + ((c >> 8) & kLanes);
        return int64_t((c * 0x0001000100010001ull) >> 48);
      };
      leads += sum(leadCount);
      high += sum(highCount);
    }
    for (; a < b; ++a) {
      const auto c = static_cast<unsigned char>(p[a]);
      high += c >> 7;
      leads += c >= 0xC0;
    }
    return 2 * leads - high;
  }

  std::string_view m_utf8;
  size_t m_readable;
  const std::vector<size_t>& m_lone;
  size_t m_at = 0;
  int64_t m_balance = 0;
  size_t m_loneBefore = 0;
};

}  // namespace

struct RegexHelper::State {
  Text pattern;
  bool compiled = false;
  int groups = 0;  // capturing groups of the expression
  // Per match, (groups + 1) pairs of GBK byte offsets [begin, end); -1 for a
  // group that did not take part. Held in a buffer that grows without
  // copying, as a page may have hundreds of thousands of matches.
  LargeBuffer offsets;
  size_t matchCount = 0;

  int32_t Offset(size_t i) const { return reinterpret_cast<const int32_t*>(offsets.Data())[i]; }
  int32_t Begin(size_t match, size_t group) const { return Offset((match * size_t(groups + 1) + group) * 2); }
  int32_t End(size_t match, size_t group) const { return Offset((match * size_t(groups + 1) + group) * 2 + 1); }

  // Text of group g (0: the whole match) of match i, both as callers count.
  Text Piece(const Text& text, int i, int g, int* position) const {
    if (position) *position = -1;
    if (i < 1 || size_t(i) > matchCount || g < 0 || g > groups) return {};
    int32_t begin = Begin(size_t(i - 1), size_t(g));
    int32_t end = End(size_t(i - 1), size_t(g));
    if (begin < 0 || end < begin) return {};
    if (position) *position = begin;
    return text.substr(size_t(begin), size_t(end - begin));
  }
};

RegexHelper::RegexHelper() = default;
RegexHelper::~RegexHelper() = default;
RegexHelper::RegexHelper(const RegexHelper&) = default;
RegexHelper& RegexHelper::operator=(const RegexHelper&) = default;

bool RegexHelper::Create(const Text& pattern, const Text& text, bool caseSensitive, bool multiline, bool global) {
  return Create(pattern, Text(text), caseSensitive, multiline, global);
}

bool RegexHelper::Create(const Text& pattern, Text&& newText, bool caseSensitive, bool multiline, bool global) {
  m_state.reset();
  m_text = std::move(newText);
  const Text& text = m_text;
  auto state = std::make_shared<State>();
  state->pattern = pattern;
  m_state = state;
  if (text.size() > kMaxTextBytes) return false;

  std::unique_ptr<pcre2_compile_context, CompileContextFree> cctx(pcre2_compile_context_create(nullptr));
  if (!cctx) return false;
  // "." stops only at a line feed; CR is an ordinary character.
  pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_LF);
  uint32_t options =
      PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_USE_OFFSET_LIMIT;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  options |= multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
  std::string utf8Pattern = GbkToUtf8(pattern);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()),
                                                           utf8Pattern.size(), options, &errorCode, &errorOffset,
                                                           cctx.get()));
  if (!code) return false;
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // the interpreter serves where JIT is unavailable

  uint32_t captures = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
  state->groups = int(captures);
  state->compiled = true;

  std::unique_ptr<pcre2_match_context, MatchContextFree> mctx(pcre2_match_context_create(nullptr));
  std::unique_ptr<pcre2_jit_stack, JitStackFree> jitStack(pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr));
  std::unique_ptr<pcre2_match_data, MatchDataFree> md(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!mctx || !md) return true;
  pcre2_set_match_limit(mctx.get(), kMatchLimit);
  pcre2_set_depth_limit(mctx.get(), kDepthLimit);
  pcre2_set_heap_limit(mctx.get(), kHeapLimitKiB);
  if (jitStack) pcre2_jit_stack_assign(mctx.get(), nullptr, jitStack.get());

  const GbkDecoder decoder;
  LargeBuffer subjectBuffer;
  std::vector<size_t> lone;
  const size_t subjectSize = decoder.ToUtf8(text, subjectBuffer, &lone);
  if (subjectSize == SIZE_MAX) return true;  // no memory: an empty match list
  const std::string_view subject(subjectBuffer.Data(), subjectSize);
  const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const size_t groupSlots = size_t(captures) + 1;
  const size_t perMatch = groupSlots * 2;
  OffsetMapper mapper(subject, subjectBuffer.Capacity(), lone);
  size_t stored = 0;  // offsets in state->offsets
  // UTF-8 offset and slot of each bound of one match, as one sortable key
  // (offsets stay below 2^32, slots below 2^17).
  constexpr unsigned kSlotBits = 20;
  std::vector<uint64_t> wanted;
  const auto deadline = SearchClock() + kTimeBudget;
  size_t window = kFirstWindow;
  size_t start = 0;
  // One clock reading per search: the end of one search is the start of the
  // next (storing a match in between takes next to nothing).
  auto began = SearchClock();
  while (start <= subject.size() && state->matchCount < kMaxMatches) {
    if (began > deadline) break;
    // Only matches that start at or before `limit` are looked for.
    const size_t limit = subject.size() - start > window ? start + window : subject.size();
    pcre2_set_offset_limit(mctx.get(), limit);
    int rc = pcre2_match(code.get(), data, subject.size(), start, PCRE2_NO_UTF_CHECK, md.get(), mctx.get());
    const auto ended = SearchClock();
    const auto took = ended - began;
    began = ended;
    if (took < kQuickWindow && window < subject.size())
      window *= 2;
    else if (took > kSlowWindow)
      window = std::max<size_t>(window / 4, 1);
    if (rc == PCRE2_ERROR_NOMATCH && limit < subject.size()) {
      start = limit + 1;  // every start up to the limit has been tried
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
      continue;
    }
    if (rc < 0) break;  // no further match, or a limit was hit
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const size_t bytes = (stored + perMatch) * sizeof(int32_t);
    if (bytes > state->offsets.Capacity()) {
      size_t room = std::max(bytes, state->offsets.Capacity() * 2);
      if (room > kOffsetsOnHeap) room = std::max(room, kHugePage);
      if (!state->offsets.Reserve(room, stored * sizeof(int32_t))) break;  // no memory: the list ends here
    }
    auto* out = reinterpret_cast<int32_t*>(state->offsets.Data()) + stored;
    // Mapped in text order, so that the mapper walks forward only.
    wanted.clear();
    for (size_t g = 0; g < groupSlots; ++g) {
      const bool set = g < size_t(rc) && ov[2 * g] != PCRE2_UNSET;
      out[2 * g] = out[2 * g + 1] = -1;
      if (!set) continue;
      wanted.push_back(uint64_t(ov[2 * g]) << kSlotBits | (2 * g));
      wanted.push_back(uint64_t(ov[2 * g + 1]) << kSlotBits | (2 * g + 1));
    }
    std::sort(wanted.begin(), wanted.end());
    for (const uint64_t key : wanted)
      out[key & ((1u << kSlotBits) - 1)] = int32_t(mapper.ToGbk(size_t(key >> kSlotBits)));
    stored += perMatch;
    ++state->matchCount;
    if (!global) break;
    // After an empty match the next search starts one character further on.
    size_t begin = ov[0], end = ov[1];
    size_t next = end;
    if (end <= begin || next <= start) next = NextChar(subject, std::max({begin, end, start}));
    if (next > subject.size()) break;
    start = next;
  }

  return true;
}

Text RegexHelper::GetPattern() const { return m_state ? m_state->pattern : Text(); }

int RegexHelper::MatchCount() const { return m_state ? int(m_state->matchCount) : 0; }

int RegexHelper::GroupCount() const { return m_state && m_state->matchCount > 0 ? m_state->groups : 0; }

Text RegexHelper::MatchText(int i, int* position) const {
  if (!m_state) {
    if (position) *position = -1;
    return {};
  }
  return m_state->Piece(m_text, i, 0, position);
}

Text RegexHelper::SubMatchText(int i, int g, int* position) const {
  if (!m_state || g < 1) {
    if (position) *position = -1;
    return {};
  }
  return m_state->Piece(m_text, i, g, position);
}

Text RegexHelper::Replace(const Text& replacement) const {
  if (!m_state) return {};
  const State& s = *m_state;
  Text out;
  out.reserve(m_text.size());
  size_t copied = 0;
  for (size_t m = 0; m < s.matchCount; ++m) {
    int32_t begin = s.Begin(m, 0), end = s.End(m, 0);
    if (begin < int32_t(copied) || end < begin) continue;
    out.append(m_text, copied, size_t(begin) - copied);
    // $$, $&, $`, $', $n and $nn, as in script regular expressions.
    for (size_t k = 0; k < replacement.size(); ++k) {
      char c = replacement[k];
      if (c != '$' || k + 1 >= replacement.size()) {
        out.push_back(c);
        continue;
      }
      char n = replacement[k + 1];
      if (n == '$') {
        out.push_back('$');
        ++k;
      } else if (n == '&') {
        out.append(m_text, size_t(begin), size_t(end - begin));
        ++k;
      } else if (n == '`') {
        out.append(m_text, 0, size_t(begin));
        ++k;
      } else if (n == '\'') {
        out.append(m_text, size_t(end));
        ++k;
      } else if (n >= '0' && n <= '9') {
        int group = n - '0';
        size_t used = 1;
        if (k + 2 < replacement.size() && replacement[k + 2] >= '0' && replacement[k + 2] <= '9' &&
            group * 10 + (replacement[k + 2] - '0') <= s.groups) {
          group = group * 10 + (replacement[k + 2] - '0');
          used = 2;
        }
        if (group < 1 || group > s.groups) {
          out.push_back(c);
          continue;
        }
        int32_t gb = s.Begin(m, size_t(group)), ge = s.End(m, size_t(group));
        if (gb >= 0 && ge >= gb) out.append(m_text, size_t(gb), size_t(ge - gb));
        k += used;
      } else {
        out.push_back(c);
      }
    }
    copied = size_t(end);
  }
  out.append(m_text, copied);
  return out;
}

}  // namespace lz
