// Arbitrary bytes as a peer's extension handshake and as a .torrent file
// handed to the streaming engine: the metadata check must classify any
// handshake without crashing, and the engine's status and file pages must
// stay small and well-formed whatever the torrent holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>


#include "stream/MetadataGuard.h"
#include "stream/StreamEngine.h"
#include "StreamRoutes.h"

namespace {

lz::stream::StreamEngine& Engine() {
  static lz::stream::StreamEngine* engine = [] {
    lz::stream::EngineOptions o;
    o.cacheDir = "/tmp/lz-stream-fuzz";
    o.localOnly = true;
    o.idleRemoveAfter = std::chrono::seconds(0);
    return new lz::stream::StreamEngine(o);
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::int64_t announced = -1;
  const lz::stream::MetadataOffer offer = lz::stream::CheckMetadataOffer(bytes, size, &announced);
  if (offer == lz::stream::MetadataOffer::kSane &&
      (announced < lz::stream::kMinMetadataBytes || announced > lz::stream::kMaxMetadataBytes))
    abort();

  const auto opened = Engine().OpenTorrentFile(std::string(bytes, size));
  if (opened.infoHash.empty()) return 0;
  // The engine takes in a torrent file's metadata on its alert thread: wait
  // (briefly) until it has, so that the status and the file list below
  // describe the same torrent.
  lz::stream::TorrentStatus s = Engine().Status(opened.infoHash);
  for (int i = 0; i < 200 && s.state == "metadata"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = Engine().Status(opened.infoHash);
  }
  if (s.state == "metadata") return 0;
  const std::string json = lz::stream::StatusJson(s);
  // Small whatever the torrent: only the name and the chosen file's path grow it.
  if (json.size() > 1024 + 6 * (s.name.size() + s.chosen.path.size())) abort();
  if (json.front() != '{' || json.back() != '}') abort();
  const lz::stream::FileList page = Engine().Files(opened.infoHash, 0, 1u << 30);
  // The engine drops idle torrents at once here (idleRemoveAfter 0): one
  // gone between the two calls has no page to compare.
  if (page.files.size() > lz::stream::StreamEngine::kMaxFilesPerPage || (page.found && page.total != s.fileCount))
    abort();
  lz::stream::FileListJson(page, 0);
  return 0;
}
