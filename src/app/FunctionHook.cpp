#include "app/FunctionHook.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace lz {

namespace {

#if defined(__x86_64__)
constexpr std::uint8_t kEndbr64[4] = {0xF3, 0x0F, 0x1E, 0xFA};
// Near jumps reach +-2 GiB; keep a margin for the page size.
constexpr std::int64_t kReach = 0x7FFF0000LL;

bool Near(const void* a, const void* b) {
  const auto d = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(a)) -
                 static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(b));
  return d > -kReach && d < kReach;
}

// One page within near-jump reach of `target`: first wherever the kernel
// likes (libraries and anonymous maps share one region), then at hints
// stepping away from the target.
void* AllocateNear(const void* target, std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED && Near(p, target)) return p;
  if (p != MAP_FAILED) munmap(p, size);
  const auto base = reinterpret_cast<std::uintptr_t>(target) & ~(std::uintptr_t{0xFFFF});
  for (std::uintptr_t step = 0x10000; step < 0x70000000; step += 0x100000) {
    for (int dir : {-1, 1}) {
      const std::uintptr_t hint = dir < 0 ? base - step : base + step;
      if (dir < 0 && step > base) continue;
      p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) continue;
      if (Near(p, target)) return p;
      munmap(p, size);
    }
  }
  return nullptr;
}

// Writes `len` bytes into code: the pages are made writable for the write
// and put back to read + execute.
bool WriteCode(std::uint8_t* at, const std::uint8_t* bytes, std::size_t len) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(at) + len - 1) & ~(page - 1);
  const std::size_t span = last - first + page;
  auto* start = reinterpret_cast<void*>(first);
  if (mprotect(start, span, PROT_READ | PROT_WRITE | PROT_EXEC) != 0 &&
      mprotect(start, span, PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
  std::memcpy(at, bytes, len);
  mprotect(start, span, PROT_READ | PROT_EXEC);
  __builtin___clear_cache(reinterpret_cast<char*>(at), reinterpret_cast<char*>(at + len));
  return true;
}

// FF 25 00000000 <address>: jump through the 8 bytes that follow.
std::uint8_t* EmitAbsoluteJump(std::uint8_t* at, const void* to) {
  const std::uint8_t op[6] = {0xFF, 0x25, 0, 0, 0, 0};
  std::memcpy(at, op, sizeof op);
  const auto addr = reinterpret_cast<std::uint64_t>(to);
  std::memcpy(at + 6, &addr, sizeof addr);
  return at + 14;
}
#endif

}  // namespace

FunctionHook::~FunctionHook() { Remove(); }

void* FunctionHook::Install(const char* library, const char* function, void* replacement) {
  Remove();
#if defined(__x86_64__)
  if (library == nullptr || function == nullptr || replacement == nullptr) return nullptr;
  void* lib = dlopen(library, RTLD_NOW);
  if (lib == nullptr) return nullptr;
  auto* target = static_cast<std::uint8_t*>(dlsym(lib, function));
  if (target == nullptr) {
    dlclose(lib);
    return nullptr;
  }

  // Only an entry of NOPs (after an optional endbr64) is displaced: any
  // other instruction could be cut in half or depend on its address.
  std::size_t offset = std::memcmp(target, kEndbr64, sizeof kEndbr64) == 0 ? sizeof kEndbr64 : 0;
  for (std::size_t i = 0; i < kPatchSize; ++i) {
    if (target[offset + i] != 0x90) {
      dlclose(lib);
      return nullptr;
    }
  }

  const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* page = static_cast<std::uint8_t*>(AllocateNear(target, pageSize));
  if (page == nullptr) {
    dlclose(lib);
    return nullptr;
  }
  // Relay at the start of the page (the target's near jump lands here and
  // goes on to the replacement, which may be anywhere); the trampoline
  // follows: the displaced entry bytes, then a jump back behind them.
  EmitAbsoluteJump(page, replacement);
  std::uint8_t* trampoline = page + 16;
  std::memcpy(trampoline, target, offset + kPatchSize);
  EmitAbsoluteJump(trampoline + offset + kPatchSize, target + offset + kPatchSize);
  if (mprotect(page, pageSize, PROT_READ | PROT_EXEC) != 0) {
    munmap(page, pageSize);
    dlclose(lib);
    return nullptr;
  }

  std::uint8_t* patchAt = target + offset;
  const auto rel = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(page) -
                                             reinterpret_cast<std::intptr_t>(patchAt + kPatchSize));
  std::uint8_t jump[kPatchSize] = {0xE9};
  std::memcpy(jump + 1, &rel, sizeof rel);
  std::memcpy(m_saved, patchAt, kPatchSize);
  if (!WriteCode(patchAt, jump, kPatchSize)) {
    munmap(page, pageSize);
    dlclose(lib);
    return nullptr;
  }
  m_target = target;
  m_library = lib;
  m_page = page;
  m_patchOffset = offset;
  m_trampoline = trampoline;
  return m_trampoline;
#else
  (void)library;
  (void)function;
  (void)replacement;
  return nullptr;
#endif
}

void FunctionHook::Remove() {
#if defined(__x86_64__)
  if (m_target == nullptr) return;
  WriteCode(m_target + m_patchOffset, m_saved, kPatchSize);
  munmap(m_page, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  dlclose(m_library);
#endif
  m_target = nullptr;
  m_library = nullptr;
  m_page = nullptr;
  m_trampoline = nullptr;
  m_patchOffset = 0;
}

}  // namespace lz
