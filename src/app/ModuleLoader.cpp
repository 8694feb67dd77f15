#include "app/ModuleLoader.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace lz {

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
constexpr Elf64_Half kMachine = EM_NONE;
#endif

// The ELF signature and the header fields that tell whether the loader of
// this process can take the image at all.
bool IsLoadableElf(const QByteArray& image) {
  if (static_cast<std::size_t>(image.size()) < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr h;
  std::memcpy(&h, image.constData(), sizeof h);
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
      h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_type != ET_DYN || h.e_machine != kMachine) {
    return false;
  }
  // The loader maps the segments straight from the file: a segment that
  // reaches past the end of a cut-off image would fault on first touch
  // instead of failing to load.
  const auto size = static_cast<std::uint64_t>(image.size());
  if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phnum == 0 || h.e_phoff > size ||
      static_cast<std::uint64_t>(h.e_phnum) * sizeof(Elf64_Phdr) > size - h.e_phoff) {
    return false;
  }
  for (Elf64_Half i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, image.constData() + h.e_phoff + i * sizeof(Elf64_Phdr), sizeof ph);
    if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
    if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) return false;
  }
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ModuleHandle LoadModuleFromMemory(const QByteArray& image) {
  if (!IsLoadableElf(image)) return nullptr;
  const int fd = memfd_create("lzmodule", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  ModuleHandle module = nullptr;
  if (WriteAll(fd, image.constData(), static_cast<std::size_t>(image.size()))) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // The loader keeps its own mappings; the descriptor is no longer needed.
  close(fd);
  return module;
}

void* GetModuleExport(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

}  // namespace lz
