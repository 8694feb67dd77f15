#pragma once

// Private to the library: libavformat reading through a ByteSource.

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/ByteSource.h"
#include "media/Mp4Check.h"

namespace lz::media::detail {

// The containers the box plays; libavformat opens nothing else (no playlists,
// manifests, concat lists, pictures or network descriptions).
extern const char* const kDemuxerWhitelist;

// The longest a file of `size` bytes (0: unknown) can really play: at least
// 1 KB a second of media (8 kbit/s, below any video with a picture), never
// under 10 minutes, and never more than 72 hours. A header claiming more is
// not believed.
double BelievableSeconds(std::uint64_t size);

// An opened demuxer over a ByteSource with a custom AVIOContext. Reads wait for
// data; `cancel` stops both the reads and libavformat's own loops.
class AvInput {
 public:
  AvInput(ByteSource& source, const std::atomic<bool>& cancel) : m_source(source), m_cancel(&cancel) {}
  ~AvInput();
  AvInput(const AvInput&) = delete;
  AvInput& operator=(const AvInput&) = delete;

  // Opens and reads stream info (bounded by probesize/analyzeduration, and by
  // a byte budget, plus a time budget where the size is unknown). Refuses
  // what is not a video container (a playlist served as a video, a concat
  // list) and an MP4 whose tables claim more than the file can hold. On
  // failure returns false with a Chinese message in *error.
  bool Open(std::string* error);
  AVFormatContext* ctx() const { return m_ctx; }
  // Another owner's flag from now on (an input handed from the probe to a
  // pipeline); only while nothing reads through this input.
  void SetCancel(const std::atomic<bool>& cancel) { m_cancel = &cancel; }
  const std::string& readError() const { return m_readError; }
  std::uint64_t size() const { return m_size; }

  // From now on reads fail (with `message` as readError) past `bytes` more
  // bytes (0: no cap) or past `wall` from now (zero: no limit).
  void SetBudget(std::uint64_t bytes, std::chrono::steady_clock::duration wall, std::string message);
  void ClearBudget();
  // Reads stopped for good: over the budget, or a fragment refused.
  bool stopped() const { return m_overBudget || m_refused; }

 private:
  static int ReadPacket(void* opaque, uint8_t* buf, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);
  static int Interrupt(void* opaque);
  int Handed(std::uint64_t offset, const uint8_t* buf, std::size_t n);
  bool ReadAt(std::uint64_t offset, std::size_t n, std::string* out, std::string* error);
  bool PastDeadline();

  ByteSource& m_source;
  const std::atomic<bool>* m_cancel;
  AVFormatContext* m_ctx = nullptr;
  AVIOContext* m_avio = nullptr;
  std::uint64_t m_pos = 0;
  std::uint64_t m_size = 0;
  std::string m_readError;
  // Bytes read before libavformat saw the file (its head, an MP4's moov),
  // handed to it from memory while it opens the file.
  std::vector<std::pair<std::uint64_t, std::string>> m_held;
  std::uint64_t m_budgetLeft = 0;
  bool m_budgeted = false, m_overBudget = false, m_refused = false;
  std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
  std::string m_budgetMessage;
  std::unique_ptr<FragmentGuard> m_fragments;  // an MP4's
};

std::string AvErrorText(int err);

}  // namespace lz::media::detail
