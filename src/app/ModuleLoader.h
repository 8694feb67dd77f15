#pragma once
// Loads a shared library from a byte image held in memory, without writing
// it to disk: the image goes into an anonymous memory file (memfd) and the
// dynamic loader opens it through /proc/self/fd.
#include <QByteArray>

namespace lz {

using ModuleHandle = void*;

// The loaded module, or null when the image is not an ELF shared object for
// this machine or the loader rejects it.
ModuleHandle LoadModuleFromMemory(const QByteArray& image);
// Address of an exported symbol, null when absent or `module` is null.
void* GetModuleExport(ModuleHandle module, const char* name);

}  // namespace lz
