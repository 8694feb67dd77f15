#pragma once

// Where the media library reads a file's bytes from: a local file, a torrent
// reader, a relay. No libav types appear here.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lz::media {

struct ReadResult {
  std::size_t size = 0;  // bytes copied into the buffer; 0 with eof at the end of the file
  bool eof = false;
  std::string error;     // not empty: the read failed (Chinese text for the user)
};

// One file's bytes. The library reads it from its own worker threads, one demuxer
// at a time per source: calls on one source never overlap unless the caller shares
// it between a Probe() and a pipeline running at the same moment. Offsets jump
// backwards and forwards on seeks; an implementation over a sequential reader
// reopens it when `offset` is not where the last read ended.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() = 0;  // 0 when unknown
  // Copies up to `max` bytes at `offset` into `buf`. May block until data is there;
  // must return soon (well within a second) once `cancel` becomes true.
  virtual ReadResult Read(std::uint64_t offset, void* buf, std::size_t max, const std::atomic<bool>& cancel) = 0;
  virtual std::string Name() = 0;  // a file name, used for the demuxer's format guess and in logs
};

// A local file; null and *error (Chinese) when it cannot be opened.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string* error = nullptr);

// Bytes already in memory (a warm-up, a fuzzer's input), under a file name.
std::unique_ptr<ByteSource> MemoryByteSource(std::string bytes, std::string name);

}  // namespace lz::media
