// ParseTorrentBytes for the program: the parser lives in liblztorrent.so with
// libtorrent, loaded the first time a torrent is read rather than at every
// start. The module is found through the program's RUNPATH: beside the
// program in the build tree, in lib/lanzhoubox/ once installed.
#include <dlfcn.h>

#include <cstdio>

#include "torrent/module/TorrentParse.h"

namespace lz {
namespace {

TorrentModuleRead ModuleRead() {
  static const TorrentModuleRead read = []() -> TorrentModuleRead {
    void* module = dlopen(kTorrentModuleFile, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      std::fprintf(stderr, "lanzhoubox: cannot load the torrent reader: %s\n", dlerror());
      return nullptr;
    }
    auto found = reinterpret_cast<TorrentModuleRead>(dlsym(module, kTorrentModuleExport));
    if (found == nullptr) std::fprintf(stderr, "lanzhoubox: %s has no %s\n", kTorrentModuleFile, kTorrentModuleExport);
    return found;
  }();
  return read;
}

}  // namespace

TorrentInfo ParseTorrentBytes(const char* data, std::size_t size) {
  const TorrentModuleRead read = ModuleRead();
  TorrentInfo info;
  if (read == nullptr || read(kTorrentModuleVersion, data, size, &info) != 1) return {};
  return info;
}

}  // namespace lz
