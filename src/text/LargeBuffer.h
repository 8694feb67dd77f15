#pragma once
// A scratch byte buffer for whole decoded pages. Large buffers are mapped
// directly and marked for transparent huge pages: filling megabytes of fresh
// 4 KiB pages one fault at a time costs more than the work done on them.
#include <cstddef>

namespace lz {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer();
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Makes room for `size` bytes, keeping the first `keep` bytes. False when
  // the memory cannot be had (the old contents stay).
  bool Reserve(size_t size, size_t keep);
  char* Data() const { return m_data; }
  size_t Capacity() const { return m_capacity; }

 private:
  void Release();

  char* m_data = nullptr;
  size_t m_capacity = 0;
  size_t m_mapped = 0;  // length of the mapping, 0 when from the heap
};

// Asks for transparent huge pages behind the whole 2 MiB pages inside
// [data, data + size) (memory not yet touched benefits). Advice only.
void AdviseHugePages(void* data, size_t size);

}  // namespace lz
