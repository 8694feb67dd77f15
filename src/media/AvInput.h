#pragma once

// Private to the library: libavformat reading through a ByteSource.

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <memory>
#include <string>

#include "media/ByteSource.h"

namespace lz::media::detail {

// An opened demuxer over a ByteSource with a custom AVIOContext. Reads wait for
// data; `cancel` stops both the reads and libavformat's own loops.
class AvInput {
 public:
  AvInput(ByteSource& source, const std::atomic<bool>& cancel) : m_source(source), m_cancel(&cancel) {}
  ~AvInput();
  AvInput(const AvInput&) = delete;
  AvInput& operator=(const AvInput&) = delete;

  // Opens and reads stream info (bounded by probesize/analyzeduration). On failure
  // returns false with a Chinese message in *error.
  bool Open(std::string* error);
  AVFormatContext* ctx() const { return m_ctx; }
  // Another owner's flag from now on (an input handed from the probe to a
  // pipeline); only while nothing reads through this input.
  void SetCancel(const std::atomic<bool>& cancel) { m_cancel = &cancel; }
  const std::string& readError() const { return m_readError; }

 private:
  static int ReadPacket(void* opaque, uint8_t* buf, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);
  static int Interrupt(void* opaque);

  ByteSource& m_source;
  const std::atomic<bool>* m_cancel;
  AVFormatContext* m_ctx = nullptr;
  AVIOContext* m_avio = nullptr;
  std::uint64_t m_pos = 0;
  std::uint64_t m_size = 0;
  std::string m_readError;
};

std::string AvErrorText(int err);

}  // namespace lz::media::detail
