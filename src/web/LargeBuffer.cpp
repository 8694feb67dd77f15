/*
 * A growable byte buffer. Storage comes from malloc below 2 MiB and from anonymous mmap at or
 * above it; m_mapped records which, so Release frees the matching way.
 */
#include "web/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lz {
namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

LargeBuffer::~LargeBuffer() { Release(); }

void LargeBuffer::Release() {
  if (m_mapped)
    munmap(m_data, m_mapped);
  else
    std::free(m_data);
  m_data = nullptr;
  m_capacity = m_mapped = 0;
}

bool LargeBuffer::Reserve(size_t size, size_t keep) {
  if (size <= m_capacity) return true;
  // The old bytes are copied before Release, so a failed allocation leaves the old buffer intact.
  if (keep > m_capacity) keep = m_capacity;
  char* data = nullptr;
  size_t mapped = 0;
  if (size >= kHugePage) {
    // Rounds up to whole 2 MiB pages: asking for 3 MiB maps, and reports, 4 MiB.
    mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    madvise(p, mapped, MADV_HUGEPAGE);  // advice only; failure is harmless
    data = static_cast<char*>(p);
  } else {
    data = static_cast<char*>(std::malloc(size));
    if (!data) return false;
  }
  if (keep) std::memcpy(data, m_data, keep);
  Release();
  m_data = data;
  m_capacity = mapped ? mapped : size;
  m_mapped = mapped;
  return true;
}

void AdviseHugePages(void* data, size_t size) {
  auto begin = reinterpret_cast<uintptr_t>(data);
  // Advises only whole huge pages inside the range: 4 MiB starting at address 1 MiB gives first 2
  // MiB and last 4 MiB.
  uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  uintptr_t last = (begin + size) / kHugePage * kHugePage;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace lz
