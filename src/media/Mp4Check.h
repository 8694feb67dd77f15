#pragma once

// Checks of a file's head done before libavformat parses it: what the first
// bytes say the file is, and whether an MP4's sample tables can be real.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lz::media::detail {

// A Chinese refusal when the first bytes show a text file that names other
// files or addresses (an HLS playlist, a DASH manifest, a concat list, a
// network stream description) instead of a video; empty otherwise.
std::string SniffRefusal(std::string_view head);

// Whether the first bytes are those of an ISO base media file (MP4, MOV, 3GP).
bool LooksLikeMp4(std::string_view head);

// Most boxes in one moov that the check takes (tracks are capped far lower).
constexpr std::uint64_t kMaxMoovBytes = 64u << 20;
// Tracks in one file: more than any real release has.
constexpr int kMaxTracks = 64;
// Samples in all tracks together (each costs an index entry of 24 bytes):
// about a day of 60 fps video with its sound.
constexpr std::uint64_t kMaxSamples = 16u << 20;

// Reads up to `n` bytes at `offset` into *out (fewer only at the end of the
// file); false with *error (Chinese) when the read fails or is cancelled.
using ReadAtFn = std::function<bool(std::uint64_t offset, std::size_t n, std::string* out, std::string* error)>;

// Walks the top-level boxes from the file's start to its moov (`head` holds
// the first bytes already read), reads the moov and checks it with
// CheckMoov. `fileSize` 0: unknown. *moovOffset/*moov get the moov read
// (empty when none was found before the first fragment or the end). False
// with *error (Chinese) for a file to refuse.
bool CheckMp4(std::string_view head, std::uint64_t fileSize, const ReadAtFn& read, std::uint64_t* moovOffset,
              std::string* moov, std::string* error);

// The moov box itself (its header included): every table's entry count fits
// in its box, the sample counts fit in the file (`fileSize` 0: unknown), no
// compressed moov, at most kMaxTracks tracks and kMaxSamples samples. Empty
// when fine, else a Chinese refusal.
std::string CheckMoov(std::string_view moov, std::uint64_t fileSize);

// Checks the fragments (moof boxes) of an MP4 as the demuxer reads them: a
// fragment's tables are parsed only after their bytes came through the
// source, so each chunk is fed here before it is handed on. A trun claiming
// more samples than its box (or, for samples without a table entry, than the
// file) can hold is refused before libavformat allocates by its count.
class FragmentGuard {
 public:
  explicit FragmentGuard(std::uint64_t fileSize) : m_fileSize(fileSize) {}
  // Bytes [offset, offset + n) about to be read by the demuxer. Empty when
  // fine, else a Chinese refusal.
  std::string Feed(std::uint64_t offset, const char* data, std::size_t n);

 private:
  std::string CheckMoof();
  // `head`: the trun's version, flags and count; `declared`: its payload's size.
  std::string CheckTrun(std::uint64_t at, std::string_view head, std::uint64_t declared);

  std::uint64_t m_fileSize;
  std::string m_carry;         // the last bytes before m_carryEnd
  std::uint64_t m_carryEnd = 0;
  bool m_inMoof = false;
  std::uint64_t m_moofStart = 0, m_moofSize = 0;
  std::string m_moof;          // the moof read so far
  std::uint64_t m_cursor = 8;  // the next box in it to look at
  std::uint64_t m_trafEnd = 0;  // the end of the traf being walked; 0: at the moof's level
  std::uint64_t m_lastTrun = 0;  // the furthest trun counted (a fragment read again after a seek counts once)
  std::uint64_t m_bareSamples = 0, m_samples = 0;
};

// Largest moof taken, and most samples one trun may claim.
constexpr std::uint64_t kMaxMoofBytes = 16u << 20;
constexpr std::uint64_t kMaxFragmentSamples = 1u << 20;

}  // namespace lz::media::detail
