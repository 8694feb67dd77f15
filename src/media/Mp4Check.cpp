#include "media/Mp4Check.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace lz::media::detail {

namespace {

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t Be64(const unsigned char* p) { return (std::uint64_t(Be32(p)) << 32) | Be32(p + 4); }

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

constexpr const char* kPlaylist = "这是一个播放列表（m3u8/mpd），不是视频文件";
constexpr const char* kDamaged = "文件头已损坏或是恶意构造的：";

// One box: its type, its payload (as far as the bytes go) and its declared end.
struct Box {
  std::string_view type;
  std::string_view payload;
  bool truncated = false;  // declared longer than the bytes there
};

// Splits `bytes` into boxes; false when a header is damaged.
template <typename F>
bool ForEachBox(std::string_view bytes, F&& f) {
  std::size_t pos = 0;
  while (pos + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    std::uint64_t size = Be32(p);
    std::size_t header = 8;
    if (size == 1) {
      if (pos + 16 > bytes.size()) return false;
      size = Be64(p + 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - pos;
    }
    if (size < header) return false;
    Box box;
    box.type = bytes.substr(pos + 4, 4);
    const std::uint64_t avail = bytes.size() - pos;
    box.truncated = size > avail;
    const std::uint64_t end = std::min<std::uint64_t>(size, avail);
    box.payload = bytes.substr(pos + header, end - header);
    if (!f(box)) return true;
    if (box.truncated) return true;
    pos += size;
  }
  return true;
}

struct Track {
  std::uint64_t samples = 0;     // stsz/stz2 count
  std::uint64_t sampleSize = 0;  // stsz constant size; 0: one per sample
  std::uint64_t timedSamples = 0;  // stts counts summed
};

class MoovCheck {
 public:
  explicit MoovCheck(std::uint64_t fileSize) : m_fileSize(fileSize) {}

  std::string Run(std::string_view moovPayload) {
    Walk(moovPayload, 0);
    if (!m_error.empty()) return m_error;
    if (m_tracks > kMaxTracks) return std::string(kDamaged) + "轨道数过多";
    if (m_totalSamples > kMaxSamples) return std::string(kDamaged) + "声称的帧数过多";
    return {};
  }

 private:
  void Fail(const std::string& what) {
    if (m_error.empty()) m_error = kDamaged + what;
  }

  // A table of `count` entries of `entry` bytes after `skip` bytes of its payload.
  bool TableFits(const Box& b, std::size_t skip, std::uint64_t count, std::uint64_t entry) {
    if (b.payload.size() < skip || count > (b.payload.size() - skip) / entry) {
      Fail(std::string(b.type) + " 表声称的条目比它的长度能容纳的多");
      return false;
    }
    return true;
  }

  void EndTrack() {
    const std::uint64_t samples = std::max(m_track.samples, m_track.timedSamples);
    if (m_fileSize) {
      // Every sample has at least one byte in the file; samples of one
      // constant size all fit in it.
      if (samples > m_fileSize ||
          (m_track.sampleSize && m_track.samples > m_fileSize / m_track.sampleSize))
        Fail("声称的帧数超出了文件大小");
    }
    m_totalSamples += samples;
    m_track = {};
  }

  void Walk(std::string_view bytes, int depth) {
    if (depth > 12) {
      Fail("嵌套过深");
      return;
    }
    const bool ok = ForEachBox(bytes, [&](const Box& b) {
      const std::string_view t = b.type;
      const auto* p = reinterpret_cast<const unsigned char*>(b.payload.data());
      const std::size_t n = b.payload.size();
      if (t == "trak") {
        ++m_tracks;
        if (m_tracks > kMaxTracks) return false;
        m_track = {};
        Walk(b.payload, depth + 1);
        EndTrack();
      } else if (t == "mdia" || t == "minf" || t == "stbl" || t == "edts" || t == "mvex") {
        Walk(b.payload, depth + 1);
      } else if (t == "cmov") {
        Fail("不支持压缩的文件头（cmov）");
      } else if (t == "stts" || t == "ctts") {
        if (n < 8) return true;
        const std::uint64_t count = Be32(p + 4);
        if (!TableFits(b, 8, count, 8)) return false;
        if (t == "stts")
          for (std::uint64_t i = 0; i < count; ++i) m_track.timedSamples += Be32(p + 8 + i * 8);
      } else if (t == "stsc") {
        if (n >= 8) TableFits(b, 8, Be32(p + 4), 12);
      } else if (t == "stco" || t == "stss" || t == "stps") {
        if (n >= 8) TableFits(b, 8, Be32(p + 4), 4);
      } else if (t == "co64") {
        if (n >= 8) TableFits(b, 8, Be32(p + 4), 8);
      } else if (t == "stsz") {
        if (n < 12) return true;
        m_track.sampleSize = Be32(p + 4);
        m_track.samples = Be32(p + 8);
        if (m_track.sampleSize == 0) TableFits(b, 12, m_track.samples, 4);
      } else if (t == "stz2") {
        if (n < 12) return true;
        const std::uint64_t field = p[7] ? p[7] : 1;
        m_track.samples = Be32(p + 8);
        if (n < 12 || (m_track.samples * field + 7) / 8 > n - 12) Fail("stz2 表声称的条目比它的长度能容纳的多");
      } else if (t == "elst") {
        if (n >= 8) TableFits(b, 8, Be32(p + 4), p[0] == 1 ? 20 : 12);
      } else if (t == "sbgp") {
        // version/flags, grouping type, (version 1) its parameter, the count
        const std::size_t skip = n > 0 && p[0] == 1 ? 16 : 12;
        if (n >= skip) TableFits(b, skip, Be32(p + skip - 4), 8);
      }
      return m_error.empty();
    });
    if (!ok) Fail("盒子头无效");
  }

  std::uint64_t m_fileSize;
  std::string m_error;
  int m_tracks = 0;
  std::uint64_t m_totalSamples = 0;
  Track m_track;
};

}  // namespace

std::string SniffRefusal(std::string_view head) {
  std::string_view s = head;
  if (StartsWith(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  if (StartsWith(s, "#EXTM3U") || StartsWith(s, "#EXTINF") || StartsWith(s, "[playlist]")) return kPlaylist;
  if (StartsWith(s, "<")) {
    const std::string lower = Lower(s);
    if (lower.find("<mpd") != std::string::npos || lower.find("<smoothstreamingmedia") != std::string::npos)
      return kPlaylist;
  }
  if (StartsWith(s, "ffconcat version")) return "这是一个拼接列表（ffconcat），不是视频文件";
  if (StartsWith(s, "v=0") && (s.find("\nm=") != std::string_view::npos || s.find("\no=") != std::string_view::npos))
    return "这是一个网络流描述（SDP），不是视频文件";
  return {};
}

bool LooksLikeMp4(std::string_view head) {
  if (head.size() < 8) return false;
  const std::string_view t = head.substr(4, 4);
  return t == "ftyp" || t == "moov" || t == "mdat" || t == "free" || t == "skip" || t == "wide" || t == "pnot" ||
         t == "styp";
}

std::string CheckMoov(std::string_view moov, std::uint64_t fileSize) {
  std::string result;
  bool seen = false;
  ForEachBox(moov, [&](const Box& b) {
    if (b.type == "moov") {
      result = MoovCheck(fileSize).Run(b.payload);
      seen = true;
    }
    return false;
  });
  return seen ? result : std::string();
}

bool CheckMp4(std::string_view head, std::uint64_t fileSize, const ReadAtFn& read, std::uint64_t* moovOffset,
              std::string* moov, std::string* error) {
  moov->clear();
  // Bytes [pos, pos + n): what the head holds, the rest read from where the
  // head (or the last read) ends, so that a sequential source is not asked
  // to go back.
  std::uint64_t lastEnd = head.size();
  std::string lastBytes;  // the last read, from lastEnd - size()
  const auto get = [&](std::uint64_t pos, std::uint64_t n, std::string* out) {
    out->clear();
    if (pos < head.size()) out->assign(head.substr(pos, std::min<std::uint64_t>(n, head.size() - pos)));
    const std::uint64_t lastStart = lastEnd - lastBytes.size();
    if (out->size() < n && pos + out->size() >= lastStart && pos + out->size() < lastEnd) {
      const std::uint64_t from = pos + out->size() - lastStart;
      out->append(lastBytes, from, std::min<std::uint64_t>(n - out->size(), lastBytes.size() - from));
    }
    if (out->size() >= n) return true;
    std::string rest;
    if (!read(pos + out->size(), n - out->size(), &rest, error)) return false;
    lastEnd = pos + out->size() + rest.size();
    out->append(rest);
    lastBytes = out->size() <= 64 ? *out : out->substr(out->size() - 64);
    return true;
  };
  std::uint64_t pos = 0;
  for (int boxes = 0; boxes < 4096; ++boxes) {
    if (fileSize && pos + 8 > fileSize) return true;
    std::string header;
    if (!get(pos, 16, &header)) return false;
    if (header.size() < 8) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(header.data());
    std::uint64_t size = Be32(p);
    std::uint64_t hl = 8;
    if (size == 1) {
      if (header.size() < 16) return true;
      size = Be64(p + 8);
      hl = 16;
    } else if (size == 0) {
      if (!fileSize) return header.compare(4, 4, "moov") != 0;  // a moov to the end of an endless file
      size = fileSize - pos;
    }
    if (size < hl) return true;  // damaged: libavformat stops there too
    const std::string_view type(header.data() + 4, 4);
    if (type == "moov") {
      if (size > kMaxMoovBytes) {
        *error = "文件头过大（超过 64 MB），无法播放";
        return false;
      }
      if (fileSize && size > fileSize - pos) size = fileSize - pos;
      if (!get(pos, size, moov)) return false;
      *moovOffset = pos;
      // A short read (a truncated file) is checked as far as it goes: the
      // tables inside are held to the bytes that are there.
      const std::string refusal = CheckMoov(*moov, fileSize);
      if (!refusal.empty()) {
        *error = refusal;
        return false;
      }
      return true;
    }
    if (type == "moof") return true;  // fragments come after their moov
    if (pos + size < pos) return true;
    pos += size;
  }
  return true;
}

std::string FragmentGuard::Feed(std::uint64_t offset, const char* data, std::size_t n) {
  static const std::string_view kSig("moof\0\0\0\x10mfhd", 12);  // a moof opens with its 16-byte mfhd
  const std::string_view chunk(data, n);
  if (m_inMoof && offset != m_moofStart + m_moof.size()) m_inMoof = false;  // a seek elsewhere
  if (m_carryEnd != offset) m_carry.clear();
  // Within the moof being read: its bytes so far, then the check.
  std::size_t from = 0;  // where in the chunk a new moof may start
  if (m_inMoof) {
    const std::size_t take = std::min<std::uint64_t>(n, m_moofSize - m_moof.size());
    m_moof.append(chunk.substr(0, take));
    if (std::string e = CheckMoof(); !e.empty()) return e;
    if (m_moof.size() == m_moofSize) m_inMoof = false;
    from = take;
  }
  // A moof from `start` (absolute) of `size` bytes: its bytes here, checked.
  const std::uint64_t carryStart = offset - m_carry.size();
  const auto startMoof = [&](std::uint64_t start, std::uint64_t size) -> std::string {
    if (size > kMaxMoofBytes) return std::string(kDamaged) + "片段头过大";
    m_inMoof = true;
    m_moofStart = start;
    m_moofSize = size;
    m_cursor = 8;
    m_trafEnd = 0;
    m_moof.clear();
    if (start < offset) m_moof.assign(m_carry, start - carryStart);
    const std::size_t inChunk = start > offset ? start - offset : 0;
    m_moof.append(chunk.substr(inChunk, std::min<std::uint64_t>(size - m_moof.size(), n - inChunk)));
    std::string e = CheckMoof();
    if (m_moof.size() == m_moofSize) {
      m_inMoof = false;
      from = std::max<std::uint64_t>(from, start + size - offset);
    }
    return e;
  };
  // A moof whose header began in the bytes before this chunk and was not
  // whole there.
  if (!m_inMoof && from == 0 && !m_carry.empty()) {
    std::string window = m_carry;
    window.append(chunk.substr(0, 16));
    for (std::size_t s = m_carry.size() > 15 ? m_carry.size() - 15 : 0; s < m_carry.size() && !m_inMoof; ++s) {
      if (s + 16 > window.size()) break;
      if (window.compare(s + 4, kSig.size(), kSig) != 0) continue;
      const std::uint64_t size = Be32(reinterpret_cast<const unsigned char*>(window.data() + s));
      if (size < 24) continue;
      if (std::string e = startMoof(carryStart + s, size); !e.empty()) return e;
    }
  }
  // Moofs starting in this chunk.
  while (!m_inMoof) {
    const std::size_t at = chunk.find(kSig, from + 4);
    if (at == std::string_view::npos) break;
    const std::size_t start = at - 4;
    const std::uint64_t size = Be32(reinterpret_cast<const unsigned char*>(chunk.data() + start));
    from = start + 1;
    if (size < 24) continue;
    if (std::string e = startMoof(offset + start, size); !e.empty()) return e;
  }
  // Enough for a moof's size and signature split over two reads.
  if (n >= 16) {
    m_carry.assign(chunk.substr(n - 16));
  } else {
    m_carry.append(chunk);
    if (m_carry.size() > 16) m_carry.erase(0, m_carry.size() - 16);
  }
  m_carryEnd = offset + n;
  return {};
}

// Walks the moof's boxes from where the last call stopped, as far as its
// bytes go: each box header is looked at once, however the bytes come.
std::string FragmentGuard::CheckMoof() {
  for (;;) {
    if (m_trafEnd && m_cursor >= m_trafEnd) m_trafEnd = 0;  // back at the moof's level
    if (m_cursor + 8 > m_moof.size()) return {};  // the next header is not here yet
    const auto* p = reinterpret_cast<const unsigned char*>(m_moof.data() + m_cursor);
    std::uint64_t size = Be32(p);
    if (size < 8) {  // damaged (or a 64-bit size no real fragment needs): the demuxer stops there too
      m_cursor = m_moofSize;
      return {};
    }
    const std::uint64_t limit = m_trafEnd ? m_trafEnd : m_moofSize;
    size = std::min(size, limit - m_cursor);
    if (size < 8) {  // runs past its traf or moof: nothing more inside
      m_cursor = limit;
      continue;
    }
    const std::string_view type(m_moof.data() + m_cursor + 4, 4);
    if (!m_trafEnd && type == "traf") {
      m_trafEnd = m_cursor + size;
      m_cursor += 8;
      continue;
    }
    if (m_trafEnd && type == "trun") {
      if (m_cursor + 16 > m_moof.size()) return {};  // its count is not here yet
      if (std::string e = CheckTrun(m_moofStart + m_cursor, std::string_view(m_moof).substr(m_cursor + 8, 8), size - 8);
          !e.empty())
        return e;
    }
    m_cursor += size;
  }
}

std::string FragmentGuard::CheckTrun(std::uint64_t at, std::string_view trun, std::uint64_t declared) {
  const auto* p = reinterpret_cast<const unsigned char*>(trun.data());
  const std::uint32_t flags = Be32(p) & 0xffffff;
  const std::uint64_t entries = Be32(p + 4);
  const std::uint64_t fixed = 8 + (flags & 0x001 ? 4 : 0) + (flags & 0x004 ? 4 : 0);
  const std::uint64_t perSample = 4 * ((flags & 0x100 ? 1 : 0) + (flags & 0x200 ? 1 : 0) + (flags & 0x400 ? 1 : 0) +
                                       (flags & 0x800 ? 1 : 0));
  if (entries > kMaxFragmentSamples) return std::string(kDamaged) + "片段声称的帧数过多";
  if (perSample ? declared < fixed || entries > (declared - fixed) / perSample : false)
    return std::string(kDamaged) + "trun 表声称的条目比它的长度能容纳的多";
  if (at <= m_lastTrun) return {};  // counted before
  m_lastTrun = at;
  m_samples += entries;
  if (!perSample) m_bareSamples += entries;
  // Samples without a table entry still take a byte each in the file.
  if ((m_fileSize && m_bareSamples > m_fileSize) || m_samples > kMaxSamples)
    return std::string(kDamaged) + "片段声称的帧数超出了文件大小";
  return {};
}

}  // namespace lz::media::detail
