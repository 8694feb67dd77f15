#pragma once

// The streaming engine: one BitTorrent session that plays torrents over HTTP.
// Torrents are added by link or .torrent contents and addressed by info hash
// (lower-case hex); readers fetch byte ranges of one file and steer piece
// picking towards what they are about to read. No BitTorrent library types
// appear here.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lz::stream {

struct EngineOptions {
  std::string cacheDir;                         // empty = $XDG_CACHE_HOME/lanzhoubox/stream (~/.cache/...)
  std::uint64_t diskCapBytes = 4ull << 30;      // all torrent data of this engine together
  std::uint64_t memoryCacheBytes = 8ull << 20;  // pieces held in memory for readers, all together (at least two pieces)
  int listenPort = 0;                           // BitTorrent listen port, 0 = ephemeral
  bool localOnly = false;                       // listen on 127.0.0.1 only; DHT, LSD, UPnP, NAT-PMP off
  std::chrono::seconds metadataTimeout{90};     // a magnet without metadata after this long fails
  std::chrono::seconds idleRemoveAfter{30};     // torrent + files removed this long after last reader/poll
  std::chrono::seconds readTimeout{20};         // one read waits at most this long for its piece
};

struct FileEntry {
  int index = -1;    // the torrent's own file index (pad files are never listed)
  std::string path;  // UTF-8, relative to the torrent's root
  std::uint64_t size = 0;
  bool video = false;
};

// The status is small whatever the torrent: the file list comes from Files().
struct TorrentStatus {
  bool found = false;
  std::string infoHash;
  std::string state;  // "metadata" (waiting for it), "ready", "error"
  std::string name;
  std::size_t fileCount = 0;  // files listed by Files()
  int chosenFile = -1;        // the file a reader without an index plays
  FileEntry chosen;           // that file (index -1 while there is none)
  FileEntry next;             // the video that plays after it (index -1: none)
  int peers = 0;
  int droppedPeers = 0;          // peers dropped for lying about the metadata
  std::uint64_t servedBytes = 0;  // file bytes handed to readers so far
  std::int64_t downloadRate = 0;     // bytes per second
  std::uint64_t windowBytes = 0;     // size of the current read window
  std::uint64_t windowVerified = 0;  // bytes of that window already downloaded and hash-checked
  std::uint64_t fileBytes = 0;       // size of the file being read (or the chosen one)
  std::uint64_t fileVerified = 0;    // bytes of that file already downloaded and hash-checked
  std::string error;                 // Chinese text for the user; empty when all is well
};

// A piece of file data handed to an HTTP response without copying.
struct ReadChunk {
  std::shared_ptr<const void> keepAlive;  // owns the memory `data` points into
  const char* data = nullptr;
  std::size_t size = 0;  // 0: nothing could be read in time (or the torrent went); see error
  std::string error;
  // With size 0: nothing arrived in time but the torrent is still there, so
  // asking again may succeed. Otherwise the read cannot succeed (the torrent
  // went or failed, the cache file could not be read, out of range).
  bool stalled = false;
};

struct FileList {
  bool found = false;
  std::size_t total = 0;         // files in the torrent (pad files are never listed)
  std::vector<FileEntry> files;  // [offset, offset + limit) of them
};

// One reader per HTTP response. Its reads are sequential; a new range is a new reader.
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  virtual std::uint64_t Size() const = 0;
  virtual std::string Path() const = 0;
  // Claims room in the disk cache for bytes [first, last] of the file, the
  // only ones this reader will read. Returns false (and *error) when they
  // cannot fit under the disk cap even after idle torrents went. Without a
  // call, the first Read claims from its offset to the end of the file.
  virtual bool Restrict(std::uint64_t first, std::uint64_t last, std::string* error) = 0;
  // Returns up to maxBytes at file offset `offset` (never across a piece), waiting
  // at most the engine's read timeout (or `wait`) for the piece to arrive.
  virtual ReadChunk Read(std::uint64_t offset, std::size_t maxBytes) = 0;
  virtual ReadChunk Read(std::uint64_t offset, std::size_t maxBytes, std::chrono::milliseconds wait) = 0;
};

class StreamEngine {  // one libtorrent session, its own alert thread, registry by info hash
 public:
  explicit StreamEngine(EngineOptions options);
  ~StreamEngine();  // removes every torrent and its files: nothing left behind
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  struct OpenResult {
    std::string infoHash;
    int fileIndex = -1;  // from bt://HASH/N; -1 = the engine chooses once metadata is there
    std::string error;
  };
  // magnet (tr= and x.pe= honoured), bt://HASH[/N], bare 40-hex or 32-base32 hash.
  OpenResult Open(const std::string& link);
  OpenResult OpenTorrentFile(const std::string& bytes);  // .torrent contents

  // `waitForMetadata`: waits at most that long while the metadata is not
  // there yet (nor the torrent failed), so that a page learns of it at once.
  TorrentStatus Status(const std::string& infoHash,
                       std::chrono::milliseconds waitForMetadata = std::chrono::milliseconds(0));
  // At most `limit` files from the `offset`-th on (limit capped at kMaxFilesPerPage).
  FileList Files(const std::string& infoHash, std::size_t offset, std::size_t limit);
  static constexpr std::size_t kMaxFilesPerPage = 1000;

  // Waits at most `wait` for metadata, then opens a reader at `offset` of the file
  // (fileIndex < 0: the chosen file). On failure returns null and sets *httpStatus
  // (404 unknown torrent or file, 503 metadata not there yet, 500 torrent failed)
  // and *error. The reader fetches nothing before Restrict() or its first Read.
  std::unique_ptr<StreamReader> OpenReader(const std::string& infoHash, int fileIndex, std::uint64_t offset,
                                           std::chrono::milliseconds wait, int* httpStatus, std::string* error);

  const std::string& CacheDir() const;  // this engine's own folder under the cache folder
  int ListenPort() const;
  std::uint64_t DiskUsage() const;  // bytes on disk under CacheDir()
  std::uint64_t MemoryInUse() const;  // piece bytes held or being read for readers
  std::chrono::seconds ReadTimeout() const;

  class Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace lz::stream
