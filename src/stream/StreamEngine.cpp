#include "stream/StreamEngine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "text/EpisodeOrder.h"
#include "stream/MediaType.h"
#include "stream/MetadataGuard.h"
#include "stream/TorrentSettings.h"
#include "text/LinkClassifier.h"

namespace lz::stream {
namespace {

namespace fs = std::filesystem;

// What a user reads about a libtorrent error: in Chinese, never the
// library's English.
std::string ErrorText(const lt::error_code& ec) {
  if (ec.category() == lt::libtorrent_category()) {
    switch (ec.value()) {
      case lt::errors::invalid_info_hash:
        return "种子哈希不对（应为 40 位十六进制或 32 位 base32 字符）";
      case lt::errors::missing_info_hash_in_uri:
        return "链接里没有种子哈希（xt=urn:btih:…）";
      case lt::errors::unsupported_url_protocol:
        return "不是磁力链接";
      case lt::errors::invalid_escaped_string:
        return "链接里的百分号转义不完整";
      case lt::errors::duplicate_torrent:
        return "这个种子已经在下载";
      case lt::errors::torrent_is_no_dict:
      case lt::errors::torrent_missing_info:
      case lt::errors::torrent_missing_piece_length:
      case lt::errors::torrent_missing_pieces:
      case lt::errors::torrent_missing_name:
      case lt::errors::torrent_invalid_length:
      case lt::errors::torrent_file_parse_failed:
      case lt::errors::invalid_piece_size:
        return "种子文件内容不完整或已损坏";
      default:
        break;
    }
  }
  if (ec.category() == lt::bdecode_category()) return "种子文件内容不完整或已损坏";
  if (ec == std::errc::no_space_on_device) return "磁盘空间不足";
  if (ec == std::errc::permission_denied) return "没有写入缓存目录的权限";
  return "错误代码 " + std::to_string(ec.value());
}
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxCriticalPieces = 64;
// The deadline of wanted pieces that are not urgent (see Replan): far beyond
// the horizon within which the library asks for deadline pieces ahead of others.
constexpr int kFarDeadlineMs = 6 * 3600 * 1000;
// Pieces kept wanted per reader once its window is in, so that peers keep us unchoked.
constexpr int kKeepInterestPieces = 2;
// How long a starting reader's first piece is all that is asked for.
constexpr auto kFirstPieceAlone = 2s;
// Readers read whole pieces into memory: larger pieces are refused.
constexpr std::uint64_t kMaxPieceBytes = 16 * kMiB;
// Disk taken by a torrent beyond its pieces (the part file's header, folders).
constexpr std::uint64_t kTorrentOverheadBytes = 64 * 1024;
// How long a reader that does not fit under the disk cap waits for idle torrents' files to go.
constexpr auto kWaitForRoom = 5s;

std::string DefaultCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/lanzhoubox/stream";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.cache/lanzhoubox/stream";
}

std::string SizeText(std::uint64_t bytes) {
  char buf[32];
  if (bytes >= (1ull << 30))
    std::snprintf(buf, sizeof buf, "%.1f GiB", double(bytes) / double(1ull << 30));
  else
    std::snprintf(buf, sizeof buf, "%.0f MiB", double(bytes) / double(kMiB));
  return buf;
}

// Bytes a folder really takes on disk (sparse files count what is written).
std::uint64_t DiskUsageOf(const std::string& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += std::uint64_t(st.st_blocks) * 512;
  }
  return total;
}

struct ReaderState {
  int file = -1;
  std::uint64_t pos = 0;
  std::uint64_t readSinceStart = 0;          // contiguous bytes read since this reader's start (its "seek")
  Clock::time_point started = Clock::now();  // when readSinceStart last went back to 0
  // Whether this start is a seek: its first piece was missing and in no plan.
  // Decided at the first plan after the start.
  enum { kUndecided, kSeek, kNoSeek } start = kUndecided;
  int piece = -1;  // the piece the plan was last made for
  // The only bytes this reader reads, [first, last] of its file, and their
  // pieces: room for them under the disk cap was claimed when it started.
  bool placed = false;
  std::uint64_t first = 0, last = 0;
  int firstPiece = 0, lastPiece = -1;
};

struct Torrent {
  std::string hash;
  lt::torrent_handle handle;
  std::string dir;
  bool inSession = false;
  bool metadata = false;
  bool prioritized = false;
  std::string error;
  int requestedFile = -1;
  int chosen = -1;
  std::shared_ptr<const lt::torrent_info> ti;
  std::vector<FileEntry> files;
  std::vector<int> slot;  // file index -> its place in `files` (-1: a pad file)
  std::vector<char> have;
  // Pieces ever wanted: the only ones that can take disk space (a piece
  // dropped from the plan may still get the blocks already asked for).
  std::vector<char> touched;
  std::uint64_t touchedCount = 0;
  // Pieces wanted before anyone reads (head and tail of the chosen file),
  // when they fitted under the disk cap.
  std::vector<std::pair<int, int>> base;
  std::shared_ptr<std::atomic<int>> dropped = std::make_shared<std::atomic<int>>(0);
  bool magnet = false;    // added without metadata
  int firstWanted = -1;   // the piece wanted from the start (the first of a magnet, else the chosen file's)
  int keep = -1;          // a missing piece kept wanted so that the torrent is not "finished" (see KeepWanting)
  std::uint64_t served = 0;
  bool holding = false;     // the last plan held everything back for starting readers
  std::set<int> critical;   // pieces with a deadline
  std::map<int, int> prio;  // read-ahead pieces and their priority
  std::set<int> failedReads;
  std::vector<ReaderState*> readers;
  int waiters = 0;  // requests waiting for the metadata count as users too
  Clock::time_point added = Clock::now();
  Clock::time_point lastUse = Clock::now();
  int peers = 0;
  std::int64_t rate = 0;
  // The most recent read, for the status' window figures.
  int windowFile = -1;
  std::uint64_t windowPos = 0;
  std::uint64_t windowLen = 0;
};

// Bytes of [pos, pos + len) of a file that are downloaded and hash-checked.
std::uint64_t VerifiedBytes(const Torrent& t, int file, std::uint64_t pos, std::uint64_t len) {
  const std::uint64_t pieceLen = std::uint64_t(t.ti->piece_length());
  const std::uint64_t begin = std::uint64_t(t.ti->files().file_offset(lt::file_index_t(file))) + pos;
  const std::uint64_t end = begin + len;
  std::uint64_t verified = 0;
  for (std::uint64_t p = begin / pieceLen; p * pieceLen < end && p < t.have.size(); ++p)
    if (t.have[p]) verified += std::min(end, (p + 1) * pieceLen) - std::max(begin, p * pieceLen);
  return verified;
}

// A torrent's files (pad files left out) in the order they play: episodes
// of a season pack in order, extras last.
std::vector<FileEntry> FilesInPlayOrder(const lt::file_storage& fst) {
  std::vector<FileEntry> files;
  for (lt::file_index_t i{0}; i < fst.end_file(); ++i) {
    if (fst.pad_file_at(i)) continue;
    const std::string path = fst.file_path(i);
    files.push_back({static_cast<int>(i), path, std::uint64_t(fst.file_size(i)), IsVideoPath(path)});
  }
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const FileEntry& f : files) paths.push_back(f.path);
  std::vector<FileEntry> ordered;
  ordered.reserve(files.size());
  for (std::size_t i : EpisodeOrder(paths)) ordered.push_back(std::move(files[i]));
  return ordered;
}

// The file that plays when no file is asked for: the first episode of a
// season pack (two or more videos with episode numbers), otherwise the
// largest video (a film among its extras), otherwise the largest audio file.
int DefaultFile(const std::vector<FileEntry>& ordered) {
  int numbered = 0;
  const FileEntry* firstEpisode = nullptr;
  for (const FileEntry& f : ordered) {
    if (!f.video) continue;
    const EpisodeKey k = EpisodeKeyOf(f.path);
    if (k.extra || k.episode < 0) continue;
    ++numbered;
    if (!firstEpisode) firstEpisode = &f;
  }
  if (numbered >= 2) return firstEpisode->index;
  const FileEntry* best = nullptr;
  for (const FileEntry& f : ordered)
    if (f.video && (!best || f.size > best->size)) best = &f;
  if (!best)
    for (const FileEntry& f : ordered)
      if (MediaTypeForPath(f.path).starts_with("audio/") && (!best || f.size > best->size)) best = &f;
  return best ? best->index : -1;
}

std::uint64_t ReadAhead(std::uint64_t readSinceStart) {
  return std::clamp<std::uint64_t>(readSinceStart, 8 * kMiB, 32 * kMiB);
}

}  // namespace

class StreamEngine::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(EngineOptions options) : opt(std::move(options)) {
    if (opt.cacheDir.empty()) opt.cacheDir = DefaultCacheDir();
    std::error_code ec;
    fs::create_directories(opt.cacheDir, ec);
    RemoveStaleFolders();
    dir = opt.cacheDir + "/s" + std::to_string(::getpid());
    lockPath = dir + ".lock";
    lockFd = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX | LOCK_NB);
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);

    lt::settings_pack s = opt.localOnly ? LoopbackSessionSettings() : lt::settings_pack();
    const std::string port = std::to_string(opt.listenPort);
    s.set_str(lt::settings_pack::listen_interfaces,
              opt.localOnly ? "127.0.0.1:" + port : "0.0.0.0:" + port + ",[::]:" + port);
    s.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    s.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::status |
                                                 lt::alert_category::piece_progress | lt::alert_category::storage);
    s.set_int(lt::settings_pack::alert_queue_size, 10000);
    // Peers named in a magnet link (x.pe) are connected to on the session's
    // tick only (a tracker's or the DHT's answer connects at once): 100 ms
    // rather than 250 brings a magnet's metadata that much sooner.
    s.set_int(lt::settings_pack::tick_interval, 100);
    s.set_int(lt::settings_pack::request_timeout, 10);
    s.set_int(lt::settings_pack::peer_connect_timeout, 5);
    s.set_int(lt::settings_pack::min_reconnect_time, 5);
    s.set_int(lt::settings_pack::max_metadata_size, int(kMaxMetadataBytes));
    // A streaming torrent is often "finished" (every wanted piece there) while
    // the reader is about to want more: keep the connections to seeds open.
    s.set_bool(lt::settings_pack::close_redundant_connections, false);
    // Outgoing connections over TCP: uTP backs off for any other traffic (and
    // libtorrent's uTP tops out at a few MiB/s on a busy machine), which is
    // the opposite of what a player waiting for its next piece needs. Peers
    // that can only speak uTP can still connect to us.
    s.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    // No "have" messages to peers that have the piece already (the seeders a
    // player mostly reads from). Such a small message right before the next
    // requests held them back until the seeder acknowledged it (up to its
    // delayed-ACK time, ~40 ms), which showed as slow seeks.
    s.set_bool(lt::settings_pack::send_redundant_have, false);
    // No local peer discovery. Its multicast answers included the engine's
    // own listen address on another interface; the failed connection to
    // itself came just before the tracker's first reply and the session then
    // connected to the tracker's peers only at its next second tick, so the
    // first bytes of a magnet link came after ~0.7 s instead of ~30 ms in
    // most rounds. Trackers, DHT and peer exchange find the peers a player
    // needs.
    s.set_bool(lt::settings_pack::enable_lsd, false);
    // Every tracker of every tier at once: release torrents list dead ones
    // (a TCP tracker that accepts and never answers, a UDP one that stays
    // silent) before live ones, and asking them in turn cost tens of seconds
    // before the first peer.
    s.set_bool(lt::settings_pack::announce_to_all_tiers, true);
    s.set_bool(lt::settings_pack::announce_to_all_trackers, true);
    s.set_int(lt::settings_pack::tracker_completion_timeout, 15);
    s.set_int(lt::settings_pack::tracker_receive_timeout, 10);
    // Trackers that do not answer must not hold up removing a torrent or
    // ending the engine.
    s.set_int(lt::settings_pack::stop_tracker_timeout, 2);
    // The library's default disk I/O maps the files into memory: what was
    // written shows as resident (file-backed, reclaimable) memory. Its plain
    // read/write alternative opens the file for every 16 KiB block and was ten
    // times slower on loopback, too slow to stream.
    session = std::make_unique<lt::session>(lt::session_params(std::move(s)));
    alertThread = std::thread([this] { AlertLoop(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (auto& [hash, t] : torrents) RemoveFromSession(*t, "");
      cv.notify_all();
    }
    if (alertThread.joinable()) alertThread.join();
    session.reset();  // waits for the disk thread: nothing writes into the folder after this
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (lockFd >= 0) ::close(lockFd);
    fs::remove(lockPath, ec);
  }

  // Folders of engines that ended without cleaning up (their lock is free).
  void RemoveStaleFolders() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(opt.cacheDir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() < 6 || name[0] != 's' || !name.ends_with(".lock")) continue;
      const int fd = ::open(e.path().c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fs::remove_all(opt.cacheDir + "/" + name.substr(0, name.size() - 5), ec);
        fs::remove(e.path(), ec);
      }
      ::close(fd);
    }
  }

  OpenResult Add(lt::add_torrent_params params, int requestedFile) {
    OpenResult out;
    if (!params.info_hashes.has_v1()) {
      out.error = "暂不支持只有 v2 哈希的种子";
      return out;
    }
    const std::string hash = HexOf(params.info_hashes.v1);
    out.infoHash = hash;
    out.fileIndex = requestedFile;
    std::lock_guard lock(mu);
    if (stopping) {
      out.error = "播放引擎正在关闭";
      return out;
    }
    auto it = torrents.find(hash);
    if (it != torrents.end() && it->second->inSession) {
      Torrent& t = *it->second;
      t.lastUse = Clock::now();
      // The same torrent by another link or by its file: its peers,
      // trackers and web seeds help too, and a file's metadata ends the
      // wait for it. Trackers and peers come last, once the torrent wants a
      // piece again (see KeepWanting).
      for (const std::string& url : params.url_seeds) t.handle.add_url_seed(url);
      if (params.ti) {
        for (const lt::announce_entry& tracker : params.ti->trackers()) params.trackers.push_back(tracker.url);
        for (const lt::web_seed_entry& seed : params.ti->web_seeds()) {
          if (seed.type == lt::web_seed_entry::url_seed)
            t.handle.add_url_seed(seed.url);
          else
            t.handle.add_http_seed(seed.url);
        }
        if (!t.metadata) {
          const lt::span<const char> info = params.ti->info_section();
          if (t.handle.set_metadata(info) && t.handle.torrent_file()) OnMetadata(t);
        }
      }
      if (requestedFile >= 0) {
        t.requestedFile = requestedFile;
        if (t.metadata) ChooseFile(t);
      }
      KeepWanting(t);
      for (const auto& peer : params.peers) t.handle.connect_peer(peer);
      for (const std::string& url : params.trackers) t.handle.add_tracker(lt::announce_entry(url));
      return out;
    }
    if (it != torrents.end()) torrents.erase(it);  // failed before: start afresh

    auto t = std::make_shared<Torrent>();
    t->hash = hash;
    t->requestedFile = requestedFile;
    t->dir = dir + "/" + hash + "-" + std::to_string(++serial);
    params.save_path = t->dir;
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    params.flags &= ~lt::torrent_flags::duplicate_is_error;
    // Until the first plan only the first piece is wanted. Otherwise the
    // session requests blocks of any piece the moment metadata arrives, and
    // the first deadline then cancels them (transmission answered no request
    // on a connection after such cancels). Wanting nothing at all is no better:
    // the peer is told we are not interested, chokes us, and unchokes again
    // only at its next round (about 10 s for transmission).
    params.flags |= lt::torrent_flags::default_dont_download;
    t->magnet = !params.ti;
    // One piece is wanted from the start. A torrent that wants nothing counts
    // as "finished" to the library, which then announces itself to trackers
    // as a partial seed (event=paused, which strict trackers refuse and
    // which asks for no peers) instead of "started"; the first plan comes
    // too late to prevent that when the metadata is there from the start.
    if (t->magnet) {
      t->firstWanted = 0;
    } else {
      const lt::file_storage& fst = params.ti->files();
      int file = requestedFile;
      if (file < 0 || file >= fst.num_files() || fst.pad_file_at(lt::file_index_t(file)))
        file = DefaultFile(FilesInPlayOrder(fst));
      if (file < 0 || fst.file_size(lt::file_index_t(file)) == 0) file = -1;
      for (lt::file_index_t i{0}; file < 0 && i < fst.end_file(); ++i)
        if (!fst.pad_file_at(i) && fst.file_size(i) > 0) file = static_cast<int>(i);
      if (file >= 0) t->firstWanted = static_cast<int>(fst.map_file(lt::file_index_t(file), 0, 0).piece);
    }
    if (t->firstWanted >= 0) {
      params.piece_priorities.assign(std::size_t(t->firstWanted) + 1, lt::dont_download);
      params.piece_priorities.back() = lt::top_priority;
    }
    params.extensions.push_back([dropped = t->dropped](const lt::torrent_handle&, lt::client_data_t) {
      return MakeMetadataGuard(dropped);
    });
    lt::error_code ec;
    t->handle = session->add_torrent(std::move(params), ec);
    if (ec) {
      out.error = "无法添加种子：" + ErrorText(ec);
      return out;
    }
    t->inSession = true;
    byHandle[t->handle] = t;
    torrents[hash] = t;
    if (t->handle.torrent_file()) OnMetadata(*t);
    out.error = t->error;
    return out;
  }

  // A torrent opened again may have every piece it wanted: the library then
  // counts it as "finished" and announces it as a partial seed (event=paused)
  // to the trackers the new link brings, which strict trackers refuse and
  // which asks for no peers. A player is about to read, so the first missing
  // piece of the file in play (else of the videos after it, else any) is
  // wanted again, when it fits under the disk cap.
  void KeepWanting(Torrent& t) {
    if (!t.metadata || !t.inSession) return;
    if (t.keep >= 0 && !t.have[std::size_t(t.keep)]) return;
    const lt::torrent_status st = t.handle.status({});
    if (!st.is_finished || st.is_seeding) return;
    const lt::file_storage& fst = t.ti->files();
    auto missingIn = [&](const FileEntry& f) {
      if (f.size == 0) return -1;
      for (int p = static_cast<int>(fst.map_file(lt::file_index_t(f.index), 0, 0).piece),
               last = static_cast<int>(fst.map_file(lt::file_index_t(f.index), std::int64_t(f.size - 1), 0).piece);
           p <= last; ++p)
        if (!t.have[std::size_t(p)]) return p;
      return -1;
    };
    int piece = -1;
    const FileEntry* chosen = FindFile(t, t.chosen);
    if (chosen) piece = missingIn(*chosen);
    for (std::size_t k = chosen ? std::size_t(t.slot[std::size_t(chosen->index)]) + 1 : 0;
         piece < 0 && k < t.files.size(); ++k)
      if (t.files[k].video) piece = missingIn(t.files[k]);
    for (std::size_t p = 0; piece < 0 && p < t.have.size(); ++p)
      if (!t.have[p]) piece = int(p);
    if (piece < 0) return;
    if (!t.touched[std::size_t(piece)]) {
      if (TotalCommitted() + std::uint64_t(t.ti->piece_length()) > opt.diskCapBytes) return;
      t.touched[std::size_t(piece)] = 1;
      ++t.touchedCount;
    }
    t.keep = piece;
    Replan(t);
  }

  // Called with mu held once the torrent's metadata is known.
  void OnMetadata(Torrent& t) {
    if (t.metadata || !t.inSession) return;
    t.ti = t.handle.torrent_file();
    if (!t.ti) return;
    t.metadata = true;
    const lt::file_storage& fst = t.ti->files();
    t.slot.assign(std::size_t(fst.num_files()), -1);
    t.files = FilesInPlayOrder(fst);
    for (std::size_t k = 0; k < t.files.size(); ++k) t.slot[std::size_t(t.files[k].index)] = int(k);
    t.have.assign(std::size_t(t.ti->num_pieces()), 0);
    t.touched.assign(t.have.size(), 0);
    if (t.firstWanted >= 0 && std::size_t(t.firstWanted) < t.touched.size()) {
      t.touched[std::size_t(t.firstWanted)] = 1;
      t.touchedCount = 1;
    }
    const std::uint64_t pieceLen = std::uint64_t(t.ti->piece_length());
    if (pieceLen > kMaxPieceBytes) {
      Fail(t, "这个种子的分块太大（每块 " + SizeText(pieceLen) + "）：边下边播要把整块读进内存，只支持 " +
                  SizeText(kMaxPieceBytes) + " 以内的分块");
      return;
    }
    const lt::torrent_status st = t.handle.status(lt::torrent_handle::query_pieces);
    for (int p = 0; p < t.ti->num_pieces() && p < st.pieces.size(); ++p)
      t.have[std::size_t(p)] = st.pieces[lt::piece_index_t(p)];
    ChooseFile(t);
    cv.notify_all();
  }

  const FileEntry* FindFile(const Torrent& t, int index) const {
    if (index < 0 || std::size_t(index) >= t.slot.size() || t.slot[std::size_t(index)] < 0) return nullptr;
    return &t.files[std::size_t(t.slot[std::size_t(index)])];
  }

  // Pieces of a file's head and tail, which players read first.
  std::vector<std::pair<int, int>> HeadAndTail(const Torrent& t, const FileEntry& f) const {
    if (f.size == 0) return {};
    const lt::file_storage& fst = t.ti->files();
    const std::uint64_t pieceLen = std::uint64_t(t.ti->piece_length());
    auto pieceAt = [&](std::uint64_t offset) {
      return static_cast<int>(fst.map_file(lt::file_index_t(f.index), std::int64_t(offset), 0).piece);
    };
    const std::uint64_t head = std::min(f.size, std::max<std::uint64_t>(2 * kMiB, pieceLen));
    const std::uint64_t tail = std::min(f.size, std::max<std::uint64_t>(kMiB, pieceLen));
    return {{pieceAt(0), pieceAt(head - 1)}, {pieceAt(f.size - tail), pieceAt(f.size - 1)}};
  }

  // Disk bytes a torrent may take: the pieces ever wanted and those its
  // readers (and `extra`) may still want, each a whole piece in the part file.
  std::uint64_t CommittedBytes(const Torrent& t, std::vector<std::pair<int, int>> extra = {}) const {
    if (!t.metadata) return kTorrentOverheadBytes;
    for (const auto& r : t.base) extra.push_back(r);
    for (const ReaderState* r : t.readers)
      if (r->placed) extra.emplace_back(r->firstPiece, r->lastPiece);
    std::sort(extra.begin(), extra.end());
    std::uint64_t count = t.touchedCount;
    int next = 0;  // pieces below this are counted already
    for (auto [a, b] : extra) {
      a = std::max(a, next);
      b = std::min(b, int(t.touched.size()) - 1);
      for (int p = a; p <= b; ++p) count += t.touched[std::size_t(p)] ? 0 : 1;
      next = std::max(next, b + 1);
    }
    return count * std::uint64_t(t.ti->piece_length()) + kTorrentOverheadBytes + 4 * t.touched.size();
  }

  std::uint64_t TotalCommitted() const {
    std::uint64_t total = 0;
    for (const auto& [h, bytes] : removingBytes) total += bytes;
    for (const auto& [hash, t] : torrents)
      if (t->inSession) total += CommittedBytes(*t);
    return total;
  }

  // Waits at most `wait` (mu held through `lock`) until t has its metadata,
  // has failed or has left the session; t does not count as idle meanwhile.
  void WaitForMetadata(Torrent& t, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait) {
    ++t.waiters;
    cv.wait_for(lock, wait, [&] { return stopping || t.metadata || !t.error.empty() || !t.inSession; });
    --t.waiters;
  }

  // Whether [a, b] of t's pieces fit under the disk cap; idle torrents go
  // (least recently used first) to make room, waiting at most kWaitForRoom
  // for their files to be deleted.
  bool Admit(Torrent& t, int a, int b, std::unique_lock<std::mutex>& lock) {
    auto need = [&] { return TotalCommitted() - CommittedBytes(t) + CommittedBytes(t, {{a, b}}); };
    const auto until = Clock::now() + kWaitForRoom;
    while (need() > opt.diskCapBytes) {
      if (stopping || !t.inSession) return false;
      if (removingBytes.empty()) {
        std::shared_ptr<Torrent> idle;
        for (auto& [hash, o] : torrents)
          if (o.get() != &t && o->inSession && o->readers.empty() && o->waiters == 0 &&
              (!idle || o->lastUse < idle->lastUse))
            idle = o;
        if (!idle) return false;
        RemoveFromSession(*idle, "缓存空间让给了正在播放的资源，这个资源已停止下载");
        continue;
      }
      if (cv.wait_until(lock, until) == std::cv_status::timeout && need() > opt.diskCapBytes) return false;
    }
    return true;
  }

  std::string NoRoomText() const {
    return "缓存空间不足：同时播放的内容超过了缓存上限 " + SizeText(opt.diskCapBytes) + "，请先停止别的播放再试";
  }

  void ChooseFile(Torrent& t) {
    if (t.requestedFile >= 0) {
      if (!FindFile(t, t.requestedFile)) {
        Fail(t, "种子里没有第 " + std::to_string(t.requestedFile) + " 个文件");
        return;
      }
      t.chosen = t.requestedFile;
    } else {
      t.chosen = DefaultFile(t.files);
    }
    t.base.clear();
    if (t.chosen >= 0) {
      const FileEntry& f = *FindFile(t, t.chosen);
      if (f.size > opt.diskCapBytes) {
        Fail(t, "文件有 " + SizeText(f.size) + "，超过了缓存上限 " + SizeText(opt.diskCapBytes));
        return;
      }
      // Head and tail are fetched ahead of any reader only while there is room.
      std::vector<std::pair<int, int>> base = HeadAndTail(t, f);
      if (TotalCommitted() - CommittedBytes(t) + CommittedBytes(t, base) <= opt.diskCapBytes) t.base = std::move(base);
    }
    Replan(t);
  }

  void Fail(Torrent& t, const std::string& why) {
    RemoveFromSession(t, why);
    cv.notify_all();
  }

  void RemoveFromSession(Torrent& t, const std::string& why) {
    if (!why.empty() && t.error.empty()) t.error = why;
    if (!t.inSession) return;
    t.inSession = false;
    cv.notify_all();
    byHandle.erase(t.handle);
    removing[t.handle] = {t.dir, Clock::now()};
    session->remove_torrent(t.handle, lt::session::delete_files);
    for (auto it = cache.begin(); it != cache.end();) {
      if (it->first.first == t.hash) {
        cacheBytes -= std::uint64_t(it->second.size);
        it = cache.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = pendingReads.begin(); it != pendingReads.end();) {
      if (it->first.first == t.hash) {
        pendingBytes -= it->second;
        it = pendingReads.erase(it);
      } else {
        ++it;
      }
    }
    // Until its files are deleted, what it wrote still takes room.
    removingBytes[t.handle] = t.metadata ? t.touchedCount * std::uint64_t(t.ti->piece_length()) +
                                               kTorrentOverheadBytes + 4 * t.touched.size()
                                         : kTorrentOverheadBytes;
  }

  // Turns the readers' windows and the head and tail of the files in play into
  // piece deadlines and priorities; every other piece stays at priority 0.
  //  - the critical window under each reader, [pos, pos + max(2 pieces,
  //    4 MiB)), gets deadlines, i x 100 ms for its i-th missing piece;
  //  - the rest of its read-ahead gets plain priorities 6..4, nearest first:
  //    the library asks for deadline pieces in deadline order only once a
  //    second, but at every block that arrives it picks the highest priority,
  //    so the deadline pieces go first and the read-ahead keeps the
  //    connection busy;
  //  - head and tail of the files in play (players read the index at the end)
  //    get deadlines while no one reads, priority 6 once someone does.
  // The library's list of deadline pieces must not run empty while requests
  // are out: adding a deadline to an empty list makes it cancel every
  // outstanding request of any other piece. transmission drops cancelled
  // requests without the "reject" the fast extension promises, so the library
  // keeps counting them as outstanding: its request queue to that peer stays
  // full of requests nobody answers, and downloading stops (for one piece,
  // whose cancelled blocks are never asked for again, or altogether) until
  // the requests time out. So every wanted piece is on that list: the
  // read-ahead and the rest get a deadline hours away, which the library
  // never asks for early, with their plain priority set back after it. The
  // list then only runs empty when everything wanted has arrived, and a plan
  // that wants nothing (a reader gone before the next one comes) keeps the
  // pieces wanted so far rather than dropping their requests half-way.
  void Replan(Torrent& t) {
    if (!t.metadata || !t.inSession) return;
    const lt::file_storage& fst = t.ti->files();
    const std::uint64_t pieceLen = std::uint64_t(t.ti->piece_length());
    std::map<int, int> deadline;  // piece -> ms from now
    std::map<int, int> prio;      // piece -> priority without a deadline
    auto pieceAt = [&](int file, std::uint64_t offset) {
      return static_cast<int>(fst.map_file(lt::file_index_t(file), std::int64_t(offset), 0).piece);
    };
    auto addDeadline = [&](int p, int ms) {
      auto [it, inserted] = deadline.emplace(p, ms);
      if (!inserted) it->second = std::min(it->second, ms);
    };
    auto addPrio = [&](int p, int q) {
      int& v = prio[p];
      v = std::max(v, q);
    };
    const bool reading = !t.readers.empty();
    // A reader that has just sought to a place no plan asked for gets the
    // piece it waits for alone: while others' windows and the file's head and
    // tail are wanted too, the library asks for pieces of equal priority in
    // no particular order, and the one the player waits for comes after a
    // random share of them. The rest is planned again when that piece
    // arrives, or after kFirstPieceAlone if it does not.
    const auto now = Clock::now();
    std::vector<int> firstPieces;
    for (ReaderState* r : t.readers) {
      const FileEntry* f = FindFile(t, r->file);
      if (!f || r->pos >= f->size || r->readSinceStart != 0) continue;
      const int p = pieceAt(f->index, r->pos);
      if (r->start == ReaderState::kUndecided) {
        const bool seek = !t.have[std::size_t(p)] && !t.critical.count(p) && !t.prio.count(p);
        r->start = seek ? ReaderState::kSeek : ReaderState::kNoSeek;
      }
      if (r->start == ReaderState::kSeek && !t.have[std::size_t(p)] && now - r->started <= kFirstPieceAlone)
        firstPieces.push_back(p);
    }
    t.holding = !firstPieces.empty();
    for (int p : firstPieces) addDeadline(p, 0);
    if (!t.holding) {
      std::set<int> files;
      if (t.chosen >= 0) files.insert(t.chosen);
      for (const ReaderState* r : t.readers) files.insert(r->file);
      for (int file : files) {
        const FileEntry* f = FindFile(t, file);
        if (!f || f->size == 0) continue;
        const std::uint64_t head = std::min(f->size, std::max<std::uint64_t>(2 * kMiB, pieceLen));
        const std::uint64_t tail = std::min(f->size, std::max<std::uint64_t>(kMiB, pieceLen));
        int i = 0;
        for (int p = pieceAt(file, 0), last = pieceAt(file, head - 1); p <= last; ++p, ++i)
          if (!t.have[std::size_t(p)]) reading ? addPrio(p, 6) : addDeadline(p, i * 50);
        i = 0;
        for (int p = pieceAt(file, f->size - tail), last = pieceAt(file, f->size - 1); p <= last; ++p, ++i)
          if (!t.have[std::size_t(p)]) reading ? addPrio(p, 6) : addDeadline(p, 200 + i * 50);
      }
      // The first piece was wanted since the torrent was added (see Add): it is
      // a deadline piece in the first plan, so its outstanding requests are not
      // cancelled.
      if (!t.prioritized && t.firstWanted >= 0 && !t.have[std::size_t(t.firstWanted)]) addDeadline(t.firstWanted, 0);
      const std::uint64_t criticalBytes = std::max<std::uint64_t>(2 * pieceLen, 4 * kMiB);
      for (const ReaderState* r : t.readers) {
        const FileEntry* f = FindFile(t, r->file);
        if (!f || r->pos >= f->size) continue;
        const std::uint64_t critical = std::min(f->size, r->pos + criticalBytes);
        const std::uint64_t end = std::min(f->size, r->pos + std::max(criticalBytes, ReadAhead(r->readSinceStart)));
        int i = 0;
        for (int p = pieceAt(f->index, r->pos), last = pieceAt(f->index, critical - 1); p <= last; ++p)
          if (!t.have[std::size_t(p)]) addDeadline(p, 100 * i++);
        std::vector<int> ahead;
        for (int p = pieceAt(f->index, critical - 1) + 1, last = pieceAt(f->index, end - 1); p <= last; ++p)
          if (!t.have[std::size_t(p)]) ahead.push_back(p);
        const int n = int(ahead.size());
        for (int j = 0; j < n; ++j) addPrio(ahead[std::size_t(j)], 6 - (3 * j) / std::max(1, n));
      }
    }
    if (t.keep >= 0 && !t.have[std::size_t(t.keep)]) addPrio(t.keep, 1);
    // Only pieces with room under the disk cap: those its readers claimed,
    // the head and tail claimed for the chosen file, and those wanted before.
    auto unclaimed = [&](const auto& entry) {
      const int p = entry.first;
      if (t.touched[std::size_t(p)]) return false;
      for (const auto& [a, b] : t.base)
        if (a <= p && p <= b) return false;
      for (const ReaderState* r : t.readers)
        if (r->placed && r->firstPiece <= p && p <= r->lastPiece) return false;
      return true;
    };
    std::erase_if(deadline, unclaimed);
    std::erase_if(prio, unclaimed);
    for (const auto& [p, ms] : deadline) prio.erase(p);
    if (deadline.empty() && prio.empty() && !t.holding) {
      // Every reader's window is in. Wanting nothing would tell the peers we
      // are not interested; seeders then choke us and unchoke again only at
      // their next round (about 10 s for transmission), which a seek would
      // wait for. So while a reader is open, the next missing pieces of the
      // range it claimed stay wanted at the lowest priority.
      for (const ReaderState* r : t.readers) {
        if (!r->placed) continue;
        int wanted = 0;
        const int from = std::clamp(r->piece, r->firstPiece, r->lastPiece);
        for (int p = from; p <= r->lastPiece && wanted < kKeepInterestPieces; ++p)
          if (!t.have[std::size_t(p)]) addPrio(p, 1), ++wanted;
        for (int p = r->firstPiece; p < from && wanted < kKeepInterestPieces; ++p)
          if (!t.have[std::size_t(p)]) addPrio(p, 1), ++wanted;
      }
    }
    // At most kMaxCriticalPieces deadlines, the most urgent; the others wait at 6.
    std::vector<std::pair<int, int>> order;  // ms, piece
    for (const auto& [p, ms] : deadline) order.emplace_back(ms, p);
    std::sort(order.begin(), order.end());
    for (std::size_t i = kMaxCriticalPieces; i < order.size(); ++i) prio[order[i].second] = 6;
    if (order.size() > kMaxCriticalPieces) order.resize(kMaxCriticalPieces);
    // Nothing wanted any more while pieces wanted before are still missing:
    // they stay wanted (see above).
    const bool wantedBefore = std::any_of(t.critical.begin(), t.critical.end(),
                                          [&](int p) { return !t.have[std::size_t(p)]; }) ||
                              std::any_of(t.prio.begin(), t.prio.end(),
                                          [&](const auto& e) { return !t.have[std::size_t(e.first)]; });
    if (order.empty() && prio.empty() && wantedBefore) return;
    std::set<int> nextCritical;
    for (const auto& [ms, p] : order) nextCritical.insert(p);
    auto touch = [&](int p) {
      if (!t.touched[std::size_t(p)]) {
        t.touched[std::size_t(p)] = 1;
        ++t.touchedCount;
      }
    };
    for (int p : nextCritical) touch(p);
    for (const auto& [p, q] : prio) touch(p);

    if (!t.prioritized) {
      std::vector<lt::download_priority_t> all(t.have.size(), lt::dont_download);
      for (int p : nextCritical) all[std::size_t(p)] = lt::top_priority;
      for (const auto& [p, q] : prio) all[std::size_t(p)] = lt::download_priority_t(std::uint8_t(q));
      t.handle.prioritize_pieces(all);
      t.prioritized = true;
    }
    for (const auto& [ms, p] : order) t.handle.set_piece_deadline(lt::piece_index_t(p), ms);
    std::vector<std::pair<lt::piece_index_t, lt::download_priority_t>> changes;
    for (const auto& [p, q] : prio) {
      // New on the library's deadline list (or leaving the critical window):
      // a far deadline, which also sets the top priority, then its own.
      const auto old = t.prio.find(p);
      const bool listed = !t.critical.count(p) && old != t.prio.end();
      if (!listed) t.handle.set_piece_deadline(lt::piece_index_t(p), kFarDeadlineMs);
      if (!listed || old->second != q)
        changes.emplace_back(lt::piece_index_t(p), lt::download_priority_t(std::uint8_t(q)));
    }
    for (int p : t.critical) {
      if (nextCritical.count(p) || prio.count(p) || t.have[std::size_t(p)]) continue;
      t.handle.reset_piece_deadline(lt::piece_index_t(p));
      changes.emplace_back(lt::piece_index_t(p), lt::dont_download);
    }
    for (const auto& [p, q] : t.prio) {
      if (nextCritical.count(p) || prio.count(p) || t.have[std::size_t(p)]) continue;
      t.handle.reset_piece_deadline(lt::piece_index_t(p));
      changes.emplace_back(lt::piece_index_t(p), lt::dont_download);
    }
    if (!changes.empty()) t.handle.prioritize_pieces(changes);
    t.critical = std::move(nextCritical);
    t.prio = std::move(prio);
  }

  void AlertLoop() {
    Clock::time_point lastTick{};
    while (true) {
      {
        std::lock_guard lock(mu);
        if (stopping) return;
      }
      session->wait_for_alert(250ms);
      std::vector<lt::alert*> alerts;
      session->pop_alerts(&alerts);
      std::unique_lock lock(mu);
      for (lt::alert* a : alerts) Handle(a);
      if (Clock::now() - lastTick >= 1s) {
        lastTick = Clock::now();
        lock.unlock();
        const std::uint64_t usage = DiskUsageOf(dir);
        diskUsage = usage;
        lock.lock();
        Tick(usage);
      }
    }
  }

  std::shared_ptr<Torrent> Find(const lt::torrent_handle& h) {
    const auto it = byHandle.find(h);
    return it == byHandle.end() ? nullptr : it->second;
  }

  void Handle(lt::alert* a) {
    if (auto* m = lt::alert_cast<lt::metadata_received_alert>(a)) {
      if (auto t = Find(m->handle)) OnMetadata(*t);
    } else if (auto* pf = lt::alert_cast<lt::piece_finished_alert>(a)) {
      if (auto t = Find(pf->handle)) {
        const int p = static_cast<int>(pf->piece_index);
        if (p >= 0 && std::size_t(p) < t->have.size()) t->have[std::size_t(p)] = 1;
        if (t->critical.erase(p) + t->prio.erase(p)) Replan(*t);
        cv.notify_all();
      }
    } else if (auto* rp = lt::alert_cast<lt::read_piece_alert>(a)) {
      if (auto t = Find(rp->handle)) {
        const std::pair<std::string, int> key{t->hash, static_cast<int>(rp->piece)};
        const auto pending = pendingReads.find(key);
        if (pending != pendingReads.end()) {
          pendingBytes -= pending->second;
          pendingReads.erase(pending);
        }
        if (rp->error || !rp->buffer) {
          t->failedReads.insert(key.second);
        } else if (!cache.count(key)) {
          cache[key] = {rp->buffer, rp->size, Clock::now()};
          cacheBytes += std::uint64_t(rp->size);
        }
        cv.notify_all();
      }
    } else if (auto* te = lt::alert_cast<lt::torrent_error_alert>(a)) {
      if (auto t = Find(te->handle)) Fail(*t, "缓存文件读写出错：" + ErrorText(te->error));
    } else if (auto* fe = lt::alert_cast<lt::file_error_alert>(a)) {
      if (auto t = Find(fe->handle)) Fail(*t, "缓存文件读写出错：" + ErrorText(fe->error));
    } else if (auto* su = lt::alert_cast<lt::state_update_alert>(a)) {
      for (const lt::torrent_status& st : su->status) {
        if (auto t = Find(st.handle)) {
          t->peers = st.num_peers;
          t->rate = st.download_payload_rate;
        }
      }
    } else if (auto* d = lt::alert_cast<lt::torrent_deleted_alert>(a)) {
      Deleted(d->handle);
    } else if (auto* df = lt::alert_cast<lt::torrent_delete_failed_alert>(a)) {
      Deleted(df->handle);
    }
  }

  void Deleted(const lt::torrent_handle& h) {
    const auto it = removing.find(h);
    if (it == removing.end()) return;
    std::error_code ec;
    fs::remove_all(it->second.first, ec);
    removingBytes.erase(h);
    removing.erase(it);
    cv.notify_all();
  }

  // Makes room in the read cache for `bytes` more, evicting the least
  // recently used pieces. Readers copy what they send out of the cache, so
  // nothing else holds a cached piece: the cache and the reads under way
  // never take more than the budget together.
  std::uint64_t ReadBudget(std::uint64_t pieceBytes) const {
    return std::max<std::uint64_t>(opt.memoryCacheBytes, 2 * pieceBytes);
  }
  bool RoomForRead(std::uint64_t bytes) {
    const std::uint64_t budget = ReadBudget(bytes);
    while (cacheBytes + pendingBytes + bytes > budget && !cache.empty()) {
      auto oldest = cache.begin();
      for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      cacheBytes -= std::uint64_t(oldest->second.size);
      cache.erase(oldest);
    }
    return cacheBytes + pendingBytes + bytes <= budget;
  }

  void Tick(std::uint64_t usage) {
    session->post_torrent_updates();
    const auto now = Clock::now();
    for (auto it = torrents.begin(); it != torrents.end();) {
      Torrent& t = *it->second;
      if (!t.metadata && t.inSession && now - t.added > opt.metadataTimeout)
        Fail(t,
             "等了 " + std::to_string(opt.metadataTimeout.count()) + " 秒仍没有取得种子信息，可能没有人在分享这个资源");
      if (t.holding) Replan(t);  // a starting reader's first piece did not come in time
      if (t.readers.empty() && t.waiters == 0 && now - t.lastUse > opt.idleRemoveAfter) {
        RemoveFromSession(t, "");
        it = torrents.erase(it);
      } else {
        ++it;
      }
    }
    // A deletion whose alert went missing (e.g. a torrent that never had files).
    for (auto it = removing.begin(); it != removing.end();) {
      if (now - it->second.second > 10s) {
        std::error_code ec;
        fs::remove_all(it->second.first, ec);
        removingBytes.erase(it->first);
        it = removing.erase(it);
        cv.notify_all();
      } else {
        ++it;
      }
    }
    if (usage <= opt.diskCapBytes || !removing.empty()) return;  // wait for deletions under way
    // Over the cap: idle torrents go first (least recently used), then the largest one in use.
    std::vector<std::shared_ptr<Torrent>> live;
    for (auto& [hash, t] : torrents)
      if (t->inSession) live.push_back(t);
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
      if (a->readers.empty() != b->readers.empty()) return a->readers.empty();
      return a->lastUse < b->lastUse;
    });
    if (!live.empty()) Fail(*live.front(), "缓存已超过上限 " + SizeText(opt.diskCapBytes) + "，已停止这个资源的下载");
  }

  EngineOptions opt;
  std::string dir;
  std::string lockPath;
  int lockFd = -1;
  std::unique_ptr<lt::session> session;
  std::thread alertThread;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  int serial = 0;
  std::map<std::string, std::shared_ptr<Torrent>> torrents;
  std::map<lt::torrent_handle, std::shared_ptr<Torrent>> byHandle;
  std::map<lt::torrent_handle, std::pair<std::string, Clock::time_point>> removing;
  struct Cached {
    boost::shared_array<char> buffer;
    int size = 0;
    Clock::time_point used;
  };
  std::map<std::pair<std::string, int>, Cached> cache;
  std::uint64_t cacheBytes = 0;
  std::map<std::pair<std::string, int>, std::uint64_t> pendingReads;  // -> bytes asked for
  std::uint64_t pendingBytes = 0;
  std::map<lt::torrent_handle, std::uint64_t> removingBytes;  // disk still taken by torrents being deleted
  std::atomic<std::uint64_t> diskUsage{0};
};

namespace {

class Reader final : public StreamReader {
 public:
  Reader(std::shared_ptr<StreamEngine::Impl> engine, std::shared_ptr<Torrent> torrent, const FileEntry& file,
         std::uint64_t offset)
      : m_engine(std::move(engine)), m_torrent(std::move(torrent)), m_size(file.size), m_path(file.path) {
    m_state.file = file.index;
    m_state.pos = offset;
    m_fileOffset = std::uint64_t(m_torrent->ti->files().file_offset(lt::file_index_t(file.index)));
    m_pieceLen = std::uint64_t(m_torrent->ti->piece_length());
    m_state.piece = int((m_fileOffset + offset) / m_pieceLen);
  }

  ~Reader() override {
    std::lock_guard lock(m_engine->mu);
    if (!m_state.placed) return;
    std::erase(m_torrent->readers, &m_state);
    m_torrent->lastUse = Clock::now();
    m_engine->Replan(*m_torrent);
  }

  std::uint64_t Size() const override { return m_size; }
  std::string Path() const override { return m_path; }

  bool Restrict(std::uint64_t first, std::uint64_t last, std::string* error) override {
    std::unique_lock lock(m_engine->mu);
    return Place(first, last, lock, error);
  }

  bool Place(std::uint64_t first, std::uint64_t last, std::unique_lock<std::mutex>& lock, std::string* error) {
    auto& e = *m_engine;
    Torrent& t = *m_torrent;
    if (m_state.placed) return true;
    auto fail = [&](std::string why) {
      if (error) *error = std::move(why);
      return false;
    };
    if (m_size == 0 || first >= m_size || first > last) return fail("超出文件末尾");
    if (!t.inSession) return fail(t.error.empty() ? "资源已移除" : t.error);
    last = std::min(last, m_size - 1);
    const int a = int((m_fileOffset + first) / m_pieceLen), b = int((m_fileOffset + last) / m_pieceLen);
    ++t.waiters;  // not idle while it waits for room
    const bool room = e.Admit(t, a, b, lock);
    --t.waiters;
    if (!room) return fail(t.inSession ? e.NoRoomText() : t.error.empty() ? "资源已移除" : t.error);
    m_state.placed = true;
    m_state.first = first;
    m_state.last = last;
    m_state.firstPiece = a;
    m_state.lastPiece = b;
    if (m_state.pos < first || m_state.pos > last) m_state.pos = first;
    m_state.piece = int((m_fileOffset + m_state.pos) / m_pieceLen);
    t.readers.push_back(&m_state);
    e.Replan(t);
    return true;
  }

  ReadChunk Read(std::uint64_t offset, std::size_t maxBytes) override {
    return Read(offset, maxBytes, std::chrono::duration_cast<std::chrono::milliseconds>(m_engine->opt.readTimeout));
  }

  ReadChunk Read(std::uint64_t offset, std::size_t maxBytes, std::chrono::milliseconds wait) override {
    ReadChunk out;
    if (offset >= m_size || maxBytes == 0) {
      out.error = "超出文件末尾";
      return out;
    }
    auto& e = *m_engine;
    std::unique_lock lock(e.mu);
    Torrent& t = *m_torrent;
    if (!m_state.placed && !Place(offset, m_size - 1, lock, &out.error)) return out;
    if (offset < m_state.first || offset > m_state.last) {
      out.error = "超出这次读取的范围";
      return out;
    }
    maxBytes = std::size_t(std::min<std::uint64_t>(maxBytes, m_state.last - offset + 1));
    const std::uint64_t at = m_fileOffset + offset;
    const int piece = int(at / m_pieceLen);
    if (offset != m_state.pos) {  // not where the last read ended: a seek
      m_state.readSinceStart = 0;
      m_state.started = Clock::now();
      m_state.start = ReaderState::kUndecided;
      m_state.piece = -1;  // plan again for the new place
    }
    m_state.pos = offset;
    t.lastUse = Clock::now();
    t.windowFile = m_state.file;
    t.windowPos = offset;
    t.windowLen = std::min(m_size - offset, ReadAhead(m_state.readSinceStart));
    if (piece != m_state.piece) {
      m_state.piece = piece;
      e.Replan(t);
    }
    const auto until = Clock::now() + wait;
    const std::pair<std::string, int> key{t.hash, piece};
    auto gone = [&] { return e.stopping || !t.inSession; };
    auto ready = [&] { return gone() || t.have[std::size_t(piece)]; };
    if (!e.cv.wait_until(lock, until, ready)) {
      out.error = "等待数据超时";
      out.stalled = true;
      return out;
    }
    auto cached = [&] { return gone() || e.cache.count(key) || t.failedReads.count(piece); };
    const std::uint64_t pieceBytes = std::uint64_t(t.ti->piece_size(lt::piece_index_t(piece)));
    while (!cached()) {
      // The whole piece is read into memory: only when the budget has room.
      if (!e.pendingReads.count(key) && e.RoomForRead(pieceBytes)) {
        e.pendingReads[key] = pieceBytes;
        e.pendingBytes += pieceBytes;
        t.handle.read_piece(lt::piece_index_t(piece));
      }
      auto canAsk = [&] { return !e.pendingReads.count(key) && e.pendingBytes + pieceBytes <= e.ReadBudget(pieceBytes); };
      if (!e.cv.wait_until(lock, until, [&] { return cached() || canAsk(); })) {
        out.error = "读取缓存超时";
        out.stalled = true;
        return out;
      }
    }
    if (gone()) {
      out.error = t.error.empty() ? "资源已移除" : t.error;
      return out;
    }
    if (t.failedReads.erase(piece)) {
      out.error = "读取缓存文件失败";
      return out;
    }
    auto& entry = e.cache[key];
    entry.used = Clock::now();
    const std::uint64_t inPiece = at - std::uint64_t(piece) * m_pieceLen;
    if (inPiece >= std::uint64_t(entry.size)) {
      out.error = "读取缓存文件失败";
      return out;
    }
    const std::size_t n = std::size_t(
        std::min<std::uint64_t>({std::uint64_t(maxBytes), std::uint64_t(entry.size) - inPiece, m_size - offset}));
    // A copy: a response being sent never holds a whole piece in memory.
    auto copy = std::make_shared<std::string>(entry.buffer.get() + inPiece, n);
    out.data = copy->data();
    out.size = n;
    out.keepAlive = std::move(copy);
    m_state.pos = offset + n;
    m_state.readSinceStart += n;
    t.served += n;
    return out;
  }

 private:
  std::shared_ptr<StreamEngine::Impl> m_engine;
  std::shared_ptr<Torrent> m_torrent;
  ReaderState m_state;
  std::uint64_t m_size;
  std::string m_path;
  std::uint64_t m_fileOffset = 0;
  std::uint64_t m_pieceLen = 1;
};

}  // namespace

StreamEngine::StreamEngine(EngineOptions options) : m_impl(std::make_shared<Impl>(std::move(options))) {}

StreamEngine::~StreamEngine() = default;

StreamEngine::OpenResult StreamEngine::Open(const std::string& input) {
  std::string link = input;
  while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back()))) link.pop_back();
  while (!link.empty() && std::isspace(static_cast<unsigned char>(link.front()))) link.erase(0, 1);
  const ClassifiedLink kind = ClassifyLink(link, SchemeCase::Any);
  int file = -1;
  std::string magnet;
  if (kind.kind == LinkKind::Magnet) {
    magnet = link;
  } else if (kind.kind == LinkKind::Bt || kind.kind == LinkKind::InfoHash) {
    magnet = "magnet:?xt=urn:btih:" + kind.parts.infoHash;
    file = kind.parts.fileIndex;
  } else {
    return {{}, -1, "无法识别的链接：需要磁力链接、bt:// 链接（种子哈希，可跟“/”和文件序号）或 40 位的种子哈希"};
  }
  lt::error_code ec;
  lt::add_torrent_params params = lt::parse_magnet_uri(magnet, ec);
  if (ec) return {{}, -1, "磁力链接格式不对：" + ErrorText(ec)};
  return m_impl->Add(std::move(params), file);
}

StreamEngine::OpenResult StreamEngine::OpenTorrentFile(const std::string& bytes) {
  lt::error_code ec;
  auto info =
      std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), long(bytes.size())), ec, lt::from_span);
  if (ec) return {{}, -1, "种子文件无法读取：" + ErrorText(ec)};
  lt::add_torrent_params params;
  params.ti = std::move(info);
  params.info_hashes = params.ti->info_hashes();
  return m_impl->Add(std::move(params), -1);
}

TorrentStatus StreamEngine::Status(const std::string& infoHash, std::chrono::milliseconds waitForMetadata) {
  TorrentStatus s;
  std::string hash = infoHash;
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::unique_lock lock(m_impl->mu);
  const auto it = m_impl->torrents.find(hash);
  if (it == m_impl->torrents.end()) return s;
  const std::shared_ptr<Torrent> held = it->second;
  Torrent& t = *held;
  if (waitForMetadata.count() > 0) m_impl->WaitForMetadata(t, lock, waitForMetadata);
  t.lastUse = Clock::now();
  s.found = true;
  s.infoHash = hash;
  s.state = !t.error.empty() ? "error" : t.metadata ? "ready" : "metadata";
  s.error = t.error;
  if (t.metadata && t.chosen < 0 && t.error.empty()) s.error = "这个种子里没有可以播放的视频文件";
  s.fileCount = t.files.size();
  s.chosenFile = t.chosen;
  if (const FileEntry* c = m_impl->FindFile(t, t.chosen)) {
    s.chosen = *c;
    // The next video in play order (extras and samples are never "next").
    for (std::size_t k = std::size_t(t.slot[std::size_t(c->index)]) + 1; k < t.files.size(); ++k)
      if (t.files[k].video && !EpisodeKeyOf(t.files[k].path).extra) {
        s.next = t.files[k];
        break;
      }
  }
  s.peers = t.peers;
  s.droppedPeers = t.dropped->load();
  s.servedBytes = t.served;
  s.downloadRate = t.rate;
  if (t.metadata) {
    s.name = t.ti->name();
    int file = t.windowFile >= 0 ? t.windowFile : t.chosen;
    std::uint64_t pos = t.windowFile >= 0 ? t.windowPos : 0;
    std::uint64_t len = t.windowFile >= 0 ? t.windowLen : 0;
    const FileEntry* f = m_impl->FindFile(t, file);
    if (f && t.windowFile < 0) len = std::min(f->size, ReadAhead(0));
    if (f && len > 0) {
      s.windowVerified = VerifiedBytes(t, file, pos, len);
      s.windowBytes = len;
    }
    if (f) {
      s.fileBytes = f->size;
      s.fileVerified = VerifiedBytes(t, file, 0, f->size);
    }
  }
  return s;
}

FileList StreamEngine::Files(const std::string& infoHash, std::size_t offset, std::size_t limit) {
  FileList out;
  std::string hash = infoHash;
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::lock_guard lock(m_impl->mu);
  const auto it = m_impl->torrents.find(hash);
  if (it == m_impl->torrents.end()) return out;
  const Torrent& t = *it->second;
  out.found = true;
  out.total = t.files.size();
  limit = std::min(limit, kMaxFilesPerPage);
  for (std::size_t i = offset; i < t.files.size() && i - offset < limit; ++i) out.files.push_back(t.files[i]);
  return out;
}

std::unique_ptr<StreamReader> StreamEngine::OpenReader(const std::string& infoHash, int fileIndex, std::uint64_t offset,
                                                       std::chrono::milliseconds wait, int* httpStatus,
                                                       std::string* error) {
  std::string hash = infoHash;
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  auto fail = [&](int status, std::string why) -> std::unique_ptr<StreamReader> {
    if (httpStatus) *httpStatus = status;
    if (error) *error = std::move(why);
    return nullptr;
  };
  Impl& e = *m_impl;
  std::unique_lock lock(e.mu);
  const auto it = e.torrents.find(hash);
  if (it == e.torrents.end()) return fail(404, "没有打开这个资源，请先打开链接");
  std::shared_ptr<Torrent> t = it->second;
  t->lastUse = Clock::now();
  e.WaitForMetadata(*t, lock, wait);
  t->lastUse = Clock::now();
  if (!t->error.empty() || !t->inSession) return fail(500, t->error.empty() ? "资源已移除" : t->error);
  if (!t->metadata) return fail(503, "正在获取种子信息，请稍候");
  if (fileIndex < 0) fileIndex = t->chosen;
  const FileEntry* f = e.FindFile(*t, fileIndex);
  if (!f) return fail(404, "种子里没有这个文件");
  return std::make_unique<Reader>(m_impl, t, *f, std::min(offset, f->size));
}

const std::string& StreamEngine::CacheDir() const { return m_impl->dir; }

int StreamEngine::ListenPort() const { return m_impl->session->listen_port(); }

std::uint64_t StreamEngine::DiskUsage() const { return DiskUsageOf(m_impl->dir); }

std::uint64_t StreamEngine::MemoryInUse() const {
  std::lock_guard lock(m_impl->mu);
  return m_impl->cacheBytes + m_impl->pendingBytes;
}

std::chrono::seconds StreamEngine::ReadTimeout() const { return m_impl->opt.readTimeout; }

}  // namespace lz::stream
