#pragma once
// Diverts an exported function of a shared library to a replacement of ours.
//
// x86-64 only: the target's entry must start with single-byte NOPs (an
// optional endbr64 first), which is what
// __attribute__((patchable_function_entry(N))) produces. Those bytes are
// position-independent, so they can be moved into the trampoline without
// decoding instructions. On any other target install refuses and returns 0.
#include <cstddef>
#include <cstdint>

namespace lz {

class FunctionHook {
 public:
  FunctionHook() = default;
  ~FunctionHook();
  FunctionHook(const FunctionHook&) = delete;
  FunctionHook& operator=(const FunctionHook&) = delete;

  // Looks `function` up in the shared library `library` (dlopen/dlsym) and
  // sends every call of it to `replacement`. Returns the trampoline: calling
  // it runs the original function. 0 when the function is not found, its
  // entry cannot be displaced safely, or the patch cannot be written.
  // Installing again first removes the previous installation.
  void* Install(const char* library, const char* function, void* replacement);
  // Writes the original entry bytes back. No effect when not installed.
  void Remove();

  bool IsInstalled() const { return m_target != nullptr; }
  void* Target() const { return m_target; }
  void* Trampoline() const { return m_trampoline; }

 private:
  static constexpr std::size_t kPatchSize = 5;  // E9 + rel32

  std::uint8_t* m_target = nullptr;
  void* m_library = nullptr;
  void* m_page = nullptr;  // relay and trampoline, near the target
  void* m_trampoline = nullptr;
  std::size_t m_patchOffset = 0;  // 4 when the entry starts with endbr64
  std::uint8_t m_saved[kPatchSize] = {};
};

}  // namespace lz
