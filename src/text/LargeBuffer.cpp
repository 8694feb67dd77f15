#include "text/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lz {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t RoundUpToHugePage(size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

// A fresh anonymous mapping of `length` bytes (a multiple of 2 MiB) that
// starts on a 2 MiB boundary, so that every part of it can be a huge page;
// nullptr when none can be had.
char* MapAligned(size_t length) {
  void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto raw = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (raw + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > raw) munmap(p, aligned - raw);
  const uintptr_t tail = aligned + length;
  const uintptr_t end = raw + length + kHugePage;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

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
  if (keep > m_capacity) keep = m_capacity;
  if (size < kHugePage) {
    // Small: the heap. Growing in place (or by remapping, for the heap's own
    // large blocks) spares copying and touching the kept bytes again.
    void* p = keep ? std::realloc(m_data, size) : nullptr;
    if (!keep) {
      p = std::malloc(size);
      if (p) Release();
    }
    if (!p) return false;
    m_data = static_cast<char*>(p);
    m_capacity = size;
    return true;
  }
  // Large: a mapping of its own, backed by transparent huge pages: filling
  // megabytes of fresh 4 KiB pages one fault at a time costs more than the
  // work done on them.
  const size_t length = RoundUpToHugePage(size);
  char* data = nullptr;
  if (m_mapped) {
    // The kernel moves the pages over; nothing is copied.
    void* p = mremap(m_data, m_mapped, length, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    data = static_cast<char*>(p);
  } else {
    data = MapAligned(length);
    if (!data) return false;
  }
  madvise(data, length, MADV_HUGEPAGE);  // advice only; failure is harmless
  if (!m_mapped) {
    if (keep) std::memcpy(data, m_data, keep);
    std::free(m_data);
  }
  m_data = data;
  m_capacity = m_mapped = length;
  return true;
}

void AdviseHugePages(void* data, size_t size) {
  auto begin = reinterpret_cast<uintptr_t>(data);
  uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  uintptr_t last = (begin + size) / kHugePage * kHugePage;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace lz
