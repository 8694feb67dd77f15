/*
 * Serves subtitle tracks for a video given either by a torrent link or by an address the relay can
 * fetch. /subs/list finds the subtitle files beside the video and the text tracks inside it. It
 * ranks them by language and gives each an id that says where the track comes from. /subs/<id>.vtt
 * or .json then answers one track. A separate file is read whole, parsed, and kept as a Converted
 * entry in a cache of shared futures, so that requests for one id share a single conversion. An
 * embedded track is read afresh on each request, for a bounded window of time.
 */
#include "SubtitleRoutes.h"
#include "SiteServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "MediaSources.h"
#include "Relay.h"
#include "RequestGuard.h"
#include "media/ByteSource.h"
#include "media/MediaInfo.h"
#include "media/SubtitleDiscovery.h"
#include "media/Subtitles.h"
#include "mediaworker/RemoteMedia.h"
#include "stream/MediaType.h"
#include "stream/StreamEngine.h"

namespace lzsite {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace media = lz::media;
using lz::stream::StreamEngine;

namespace {

constexpr std::size_t kMaxSubtitleBytes = media::kMaxSubtitleFileBytes;  // anything larger is no subtitle
constexpr auto kMetadataWait = 15s;                  // a list waits this long for a magnet's metadata
constexpr auto kProbeWait = 20s;                     // and this long for the video's head (embedded tracks)
constexpr auto kFileWait = 60s;                      // a track waits this long for its file
constexpr auto kFetchWait = std::chrono::seconds(20);  // an address beside an http video
constexpr double kDefaultWindow = 600;               // an embedded track without `to`
// The longest window, in seconds, that one request for an embedded track is read for, whether `to`
// was given or not.
constexpr double kMaxWindow = 1800;
constexpr std::size_t kMaxCached = 64;     // converted files kept
constexpr std::size_t kMaxCachedBytes = 32u << 20;  // and the memory they take at most
constexpr std::size_t kMaxAddresses = 1024;  // ids of addresses remembered
constexpr int kPrefetch = 6;               // files a list starts fetching at once
// How many of a torrent's files are gathered for matching; the gathering loop stops at the first
// page that reaches this count.
constexpr std::size_t kMaxListedFiles = 20000;
constexpr std::size_t kDefaultListLimit = 200;  // tracks in a list answer unless it asks for another page size
constexpr std::size_t kMaxListLimit = 1000;

// A converted file as it is kept: the text of every cue in one string and
// their times beside it, a few dozen bytes a cue over the text itself.
struct Converted {
  // A Span holds one cue's times and where its strings sit in `text`, so the text of all the cues
  // takes one allocation.
  struct Span {
    double start = 0, end = 0;
    std::uint32_t offset = 0, textSize = 0, settingsSize = 0;  // text, then settings, at `offset` of `text`
  };
  bool ok = false;
  std::string error;
  // The status a failure is answered with: 422 for a file that does not parse, the reader's status
  // or 503/507 for a torrent read, and 404/502 for an address. File() starts again on a failure of
  // 500 or more.
  int status = 500;
  std::string text;
  std::vector<Span> cues;  // sorted by start

  // An estimate of the memory this entry holds, counted against kMaxCachedBytes by Evict. It uses
  // capacities, not sizes, since those are what stay allocated.
  std::size_t Bytes() const { return sizeof(*this) + text.capacity() + cues.capacity() * sizeof(Span) + error.capacity(); }
  // The cues showing at some moment of [from, to); all of them with `all`.
  std::vector<media::Cue> Window(double from, double to, bool all) const {
    std::vector<media::Cue> out;
    for (const Span& c : cues) {
      // A half-open overlap test. With a window of [6, 10), a cue from 5 to 8 is kept, a cue
      // ending exactly at 6 is not, and a cue starting at 10 is not.
      if (!all && !(c.end > from && c.start < to)) continue;
      out.push_back(media::Cue{c.start, c.end, text.substr(c.offset, c.textSize),
                               text.substr(c.offset + c.textSize, c.settingsSize)});
    }
    return out;
  }
};

// One torrent file through the engine's readers: a new reader whenever the
// demuxer jumps elsewhere.
class EngineSource : public media::ByteSource {
 public:
  EngineSource(StreamEngine& engine, std::string hash, int file) : m_engine(engine), m_hash(std::move(hash)), m_file(file) {}

  // Opens the first reader: the file's size and name.
  bool Open(int* status, std::string* error) {
    // This may wait up to kMetadataWait for a magnet's metadata; `status` carries the HTTP status
    // of a failure to the caller.
    m_reader = m_engine.OpenReader(m_hash, m_file, 0, kMetadataWait, status, error);
    if (!m_reader) return false;
    m_size = m_reader->Size();
    m_name = m_reader->Path();
    m_pos = 0;
    return true;
  }
  std::uint64_t Size() override { return m_size; }
  std::string Name() override { return m_name; }
  media::ReadResult Read(std::uint64_t offset, void* buf, std::size_t max, const std::atomic<bool>& cancel) override {
    media::ReadResult r;
    if (cancel.load()) {
      r.error = "已取消";
      return r;
    }
    if (offset >= m_size) {
      r.eof = true;
      return r;
    }
    // A reader is read only from where the last read ended. Any jump, or a reader dropped after a
    // failed read, opens a new one at the asked offset.
    if (!m_reader || offset != m_pos) {
      int status = 0;
      m_reader = m_engine.OpenReader(m_hash, m_file, offset, kMetadataWait, &status, &r.error);
      if (!m_reader) return r;
    }
    const lz::stream::ReadChunk chunk = m_reader->Read(offset, max);
    // The reader is dropped so that the next call opens a fresh one, rather than reading again
    // from one that gave nothing.
    if (chunk.size == 0) {
      m_reader.reset();
      r.error = "下载源暂时没有数据" + (chunk.error.empty() ? std::string() : "：" + chunk.error);
      return r;
    }
    std::memcpy(buf, chunk.data, chunk.size);
    r.size = chunk.size;
    // This records where the next sequential read must start for the current reader to be reused.
    m_pos = offset + chunk.size;
    return r;
  }

 private:
  StreamEngine& m_engine;
  std::string m_hash;
  int m_file;
  std::unique_ptr<lz::stream::StreamReader> m_reader;
  std::uint64_t m_size = 0, m_pos = 0;
  std::string m_name;
};

// Runs `work` with a flag that turns true after `limit`.
template <typename F>
auto WithDeadline(std::chrono::milliseconds limit, F work) {
  // These locals live on this frame; the watchdog uses them by reference, which is why it is
  // joined before the frame returns.
  std::atomic<bool> cancel{false};
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    // The wait ends early once `done` is set. Only a wait that runs the full `limit` raises
    // `cancel`.
    if (!cv.wait_for(lock, limit, [&] { return done; })) cancel = true;
  });
  // `work` runs on the calling thread. The flag is only advisory: work that does not check it runs
  // past the deadline.
  auto result = work(cancel);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  // The join makes this call wait for the watchdog to exit, so `result` is returned only after the
  // watchdog is gone.
  watchdog.join();
  return result;
}

// The cues are packed into one string, each cue's text followed by its settings. For example, "Hi"
// with no settings and then "Yo" with "line:0" give text "HiYoline:0", with spans at offsets 0 (2,
// 0) and 2 (2, 6).
Converted FromParse(const media::SubtitleParse& p) {
  Converted c;
  c.ok = p.ok;
  c.error = p.error;
  // A parse failure is 422, below 500, so File() keeps it and does not try again.
  c.status = p.ok ? 200 : 422;
  std::size_t size = 0;
  for (const media::Cue& cue : p.cues) size += cue.text.size() + cue.settings.size();
  c.text.reserve(size);
  c.cues.reserve(p.cues.size());
  for (const media::Cue& cue : p.cues) {
    c.cues.push_back({cue.start, cue.end, std::uint32_t(c.text.size()), std::uint32_t(cue.text.size()),
                      std::uint32_t(cue.settings.size())});
    c.text += cue.text;
    c.text += cue.settings;
  }
  return c;
}

// Reads a torrent's subtitle file whole through the engine and parses it. The failure statuses are
// 422 for an empty or oversized file, 507 when the file cannot be held under the disk cap, and 503
// when the source sends nothing.
Converted ReadTorrentSubtitle(StreamEngine& engine, const std::string& hash, int file) {
  Converted c;
  std::string error;
  auto reader = engine.OpenReader(hash, file, 0, kMetadataWait, &c.status, &error);
  if (!reader) {
    c.error = error;
    return c;
  }
  const std::uint64_t size = reader->Size();
  // Sizes are checked before anything is read. A size of 0 would also make the `size - 1` below
  // wrap around.
  if (size == 0 || size > kMaxSubtitleBytes) {
    c.status = 422;
    c.error = size ? media::SubtitleTooLargeMessage() : "字幕文件是空的";
    return c;
  }
  // Restricting the reader to the whole file makes the engine fetch exactly these bytes, and fails
  // with 507 when they cannot fit.
  if (!reader->Restrict(0, size - 1, &error)) {
    c.status = 507;
    c.error = error;
    return c;
  }
  std::string bytes;
  // Each read asks for all that is still missing and appends what comes. The loop ends when the
  // whole size has been read, or at the first read that returns nothing.
  while (bytes.size() < size) {
    const lz::stream::ReadChunk chunk = reader->Read(bytes.size(), std::size_t(size - bytes.size()));
    if (chunk.size == 0) {
      c.status = 503;
      c.error = "下载源暂时没有数据" + (chunk.error.empty() ? std::string() : "：" + chunk.error);
      return c;
    }
    bytes.append(chunk.data, chunk.size);
  }
  return FromParse(lz::mediaworker::RemoteParseSubtitleFile(bytes, reader->Path()));
}

// This always gives 16 lower-case hex digits, zero-padded, so "h" plus Hex64 is the 17-character
// address id that ParseTrackId expects.
std::string Hex64(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Each byte is xored into the running value, which is then multiplied. Equal addresses always map
// to the same id, so listing one address twice reuses its id.
std::uint64_t Fnv1a(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Only ASCII letters are lowered; ids and info hashes are compared in lower case.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// A number parameter in seconds; `fallback` when absent or not a finite number >= 0.
double Seconds(const http::Request& req, const char* name, double fallback) {
  const std::string v = req.get_param_value(name);
  if (v.empty() || v.size() > 20) return fallback;
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  // The whole text must be a number. "1.5" gives 1.5, while "5s", "-1", "nan" and "inf" all give
  // the fallback.
  if (!end || *end != '\0' || !std::isfinite(d) || d < 0) return fallback;
  return d;
}

void SendJson(http::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// Errors are sent as plain text, not JSON, and are not cached by the client.
void SendError(http::Response& res, int status, const std::string& error) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(error, "text/plain; charset=utf-8");
}

// Cue settings are left out of the JSON. `until` is null when infinite, because JSON has no
// infinity; a whole file is sent with an infinite `until`.
json CuesJson(const std::vector<media::Cue>& cues, double until, bool ended) {
  json list = json::array();
  for (const media::Cue& c : cues) list.push_back({{"start", c.start}, {"end", c.end}, {"text", c.text}});
  json out = {{"cues", std::move(list)}, {"ended", ended}};
  out["until"] = std::isfinite(until) ? json(until) : json(nullptr);
  return out;
}

// A track of a list answer.
struct ListedTrack {
  // Tracks are sorted by this rank with a stable sort, so tracks of equal rank keep the order they
  // were added in.
  int rank = 0;  // language: lower first
  std::string id, label, lang;
  bool embedded = false;
  // This is appended to both of the track's URLs, so that the later request for the track reads it
  // the same way.
  std::string query;  // after the track's addresses ("?hls=1")
};

// One label twice in a menu cannot be told apart: a track inside the video
// that shares its label with a file says so, and any still alike are numbered.
void DistinctLabels(std::vector<ListedTrack>& tracks) {
  // The counts are taken before any renaming. For example, a file "English", an embedded "English"
  // and a second file "English" become "English", "English（内嵌）" and "English 2".
  std::map<std::string, int> count;
  for (const ListedTrack& t : tracks) ++count[t.label];
  for (ListedTrack& t : tracks)
    if (t.embedded && count[t.label] > 1) t.label += "（内嵌）";
  std::map<std::string, int> seen;
  for (ListedTrack& t : tracks)
    if (int n = ++seen[t.label]; n > 1) t.label += " " + std::to_string(n);
}

// A number parameter within [0, max]; `fallback` when absent or no number.
std::size_t Count(const http::Request& req, const char* name, std::size_t fallback, std::size_t max) {
  const std::string v = req.get_param_value(name);
  // Up to nine digits only, clamped to `max`. "5000" with a max of 1000 gives 1000, and "-3" or
  // "abc" give the fallback.
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return std::min<std::size_t>(std::stoul(v), max);
}

// The list answer: the page of `tracks` (best first) the request asks for
// with offset= and limit=, of the kind it asks for with kind=file|embedded
// (all when absent). "total" counts the tracks of that kind; "default" is on
// the best track of all, whatever the page.
json ListAnswer(const http::Request& req, const std::vector<ListedTrack>& tracks, bool pending) {
  // With five tracks of the asked kind, offset=2 and limit=2, the page holds the third and fourth
  // of them and total is 5. `default` marks index 0 of the whole list, so a page filtered by kind
  // can have no default at all.
  const std::string kind = req.get_param_value("kind");
  const std::size_t offset = Count(req, "offset", 0, std::numeric_limits<std::uint32_t>::max());
  const std::size_t limit = Count(req, "limit", kDefaultListLimit, kMaxListLimit);
  json page = json::array();
  std::size_t total = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const ListedTrack& t = tracks[i];
    if ((kind == "file" && t.embedded) || (kind == "embedded" && !t.embedded)) continue;
    // `total` counts every track of the kind, including those skipped before the offset and those
    // past the limit.
    if (total++ < offset || page.size() >= limit) continue;
    page.push_back({{"id", t.id},
                    {"label", t.label},
                    {"lang", t.lang},
                    {"kind", t.embedded ? "embedded" : "file"},
                    {"url", "/subs/" + t.id + ".vtt" + t.query},
                    {"cues", "/subs/" + t.id + ".json" + t.query},
                    {"default", i == 0}});
  }
  return {{"tracks", std::move(page)}, {"total", total}, {"offset", offset}, {"pending", pending}, {"error", ""}};
}

struct TrackId {
  enum Kind { kTorrentFile, kEmbedded, kAddress, kAddressEmbedded } kind = kAddress;
  std::string hash;  // torrent tracks
  int file = -1;
  int stream = -1;   // embedded
  std::string key;   // the id itself
};

// This expects an id already lowered (Track does this), since the hex checks accept lower case
// only. It returns false for any other shape, which callers answer with 404.
bool ParseTrackId(const std::string& id, TrackId* t) {
  t->key = id;
  // An address id is "h" followed by the 16 hex digits that Remember makes. When it is followed by
  // "-s" and one to four digits, it names a text track inside the video at that address.
  if (id.size() >= 17 && id[0] == 'h' && id.find_first_not_of("0123456789abcdef", 1) == 17) {
    if (id.size() == 17) {
      t->kind = TrackId::kAddress;
      return true;
    }
    // A track inside the video at that address: h<address id>-s<stream>.
    const std::string stream = id.substr(19);
    if (id.compare(17, 2, "-s") != 0 || stream.empty() || stream.size() > 4 ||
        stream.find_first_not_of("0123456789") != std::string::npos)
      return false;
    t->kind = TrackId::kAddressEmbedded;
    t->stream = std::stoi(stream);
    return true;
  }
  if (id.size() == 17 && id[0] == 'h' && id.find_first_not_of("0123456789abcdef", 1) == std::string::npos) {
    t->kind = TrackId::kAddress;
    return true;
  }
  // A torrent id is "t", 40 hex digits of the info hash and "-", then the file index (up to nine
  // digits), optionally followed by "-s" and a stream number.
  if (id.size() < 43 || id[0] != 't' || id[41] != '-') return false;
  t->hash = id.substr(1, 40);
  if (t->hash.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  std::string rest = id.substr(42);
  const std::size_t s = rest.find("-s");
  std::string file = rest.substr(0, s);
  if (file.empty() || file.size() > 9 || file.find_first_not_of("0123456789") != std::string::npos) return false;
  t->file = std::stoi(file);
  t->kind = TrackId::kTorrentFile;
  if (s != std::string::npos) {
    std::string stream = rest.substr(s + 2);
    if (stream.empty() || stream.size() > 4 || stream.find_first_not_of("0123456789") != std::string::npos) return false;
    t->stream = std::stoi(stream);
    t->kind = TrackId::kEmbedded;
  }
  return true;
}

}  // namespace

class SubtitleService {
 public:
  SubtitleService(StreamEngine* engine, std::string base) : m_engine(engine), m_base(std::move(base)) {}

  void List(const http::Request& req, http::Response& res);
  void Track(const http::Request& req, http::Response& res, const std::string& id, bool asJson);

 private:
  // `lastUse` is a tick of m_clock, not a time; a higher tick means more recently asked for.
  struct Entry {
    std::shared_future<Converted> result;
    std::uint64_t lastUse = 0;
  };

  // The converted file of `id`, started with `make` when not kept (or when
  // an earlier try ended in a passing failure).
  std::shared_future<Converted> File(const std::string& id, std::function<Converted()> make) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(id);
    if (it != m_files.end()) {
      const auto& f = it->second.result;
      // A failure of 500 or more, such as a source with no data or a failed fetch, is tried again.
      // A finished success, a 4xx failure or a conversion still running is handed out as it is.
      // Checking `ready` first means the lock is never held while waiting.
      const bool retry = f.wait_for(0s) == std::future_status::ready && !f.get().ok && f.get().status >= 500;
      if (!retry) {
        it->second.lastUse = ++m_clock;
        return f;
      }
    }
    // The conversion runs on its own thread, so a waiting caller can give up and a later request
    // gets the same future.
    Entry e{std::async(std::launch::async, std::move(make)).share(), ++m_clock};
    m_files[id] = e;
    Evict();
    return e.result;
  }

  // Stores a result that already exists, such as a file fetched while listing, so a later track
  // request for its id is answered from the cache.
  void Keep(const std::string& id, Converted c) {
    std::promise<Converted> p;
    p.set_value(std::move(c));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[id] = Entry{p.get_future().share(), ++m_clock};
    Evict();
  }

  // Finished conversions go, least recently used first, past kMaxCached of
  // them or kMaxCachedBytes of memory (with m_mutex held). The newest stays
  // whatever its size: it is the one asked for.
  void Evict() {
    // Every pass recounts the bytes of the finished entries. Pending entries are neither counted
    // nor evicted. The entry whose tick equals m_clock, the latest asked for, is never the victim.
    for (;;) {
      std::size_t bytes = 0;
      auto victim = m_files.end();
      for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if (it->second.result.wait_for(0s) != std::future_status::ready) continue;
        bytes += it->second.result.get().Bytes();
        if (it->second.lastUse != m_clock && (victim == m_files.end() || it->second.lastUse < victim->second.lastUse))
          victim = it;
      }
      // Eviction stops once both bounds hold, or when nothing can be evicted. For example, 65
      // finished entries make the least recently used one go.
      if (victim == m_files.end() || (m_files.size() <= kMaxCached && bytes <= kMaxCachedBytes)) return;
      m_files.erase(victim);
    }
  }
  // Called after a waited-for file has finished, because Evict at insertion time could not count
  // its bytes while it was still pending.
  void EvictNow() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Evict();
  }

  std::string Remember(const std::string& url) {
    const std::string id = "h" + Hex64(Fnv1a(url));
    std::lock_guard<std::mutex> lock(m_mutex);
    // When the map is full and the id is new, the entry with the smallest id goes, not the oldest.
    // A forgotten address later answers 404 and asks for the list to be read again.
    if (m_addresses.size() >= kMaxAddresses && !m_addresses.count(id)) m_addresses.erase(m_addresses.begin());
    m_addresses[id] = url;
    return id;
  }

  std::string AddressOf(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_addresses.find(id);
    return it == m_addresses.end() ? std::string() : it->second;
  }

  Converted FetchAddress(const std::string& url, const std::vector<int>& ports) {
    const SmallFile f = FetchSmallFile(url, ports, kMaxSubtitleBytes, kFetchWait);
    if (!f.ok) {
      Converted c;
      // A 404 stays 404. Any other failure becomes 502, which File() tries again on the next
      // request.
      c.status = f.status == 404 ? 404 : 502;
      c.error = f.error;
      return c;
    }
    // The query and fragment are cut off before parsing, so "a.srt?token=1" reaches the parser
    // named "a.srt".
    const std::string path = url.substr(0, url.find_first_of("?#"));
    return FromParse(lz::mediaworker::RemoteParseSubtitleFile(f.body, path));
  }

  void ListTorrent(const http::Request& req, http::Response& res, const std::string& link);
  void ListAddress(const http::Request& req, http::Response& res, const std::string& address);
  // The probe of a torrent video (kept: a list asked again is answered at once).
  bool ProbeVideo(const std::string& hash, int file, media::MediaInfo* info);
  // The same of a video at an http/https/ftp address, read through the relay.
  bool ProbeAddress(const std::string& address, const std::vector<int>& ports, media::MediaInfo* info);

  StreamEngine* m_engine;
  const std::string m_base;
  std::mutex m_mutex;
  std::map<std::string, Entry> m_files;
  std::map<std::string, std::string> m_addresses;
  std::map<std::string, media::MediaInfo> m_probes;
  // A counter that rises on each cache use and serves as Evict's recency order; it is read and
  // written only under m_mutex.
  std::uint64_t m_clock = 0;
};

// An address the relay can fetch is listed from its neighbouring addresses; any other link is
// opened as a torrent.
void SubtitleService::List(const http::Request& req, http::Response& res) {
  const std::string link = req.get_param_value("u");
  if (link.empty()) return SendJson(res, 400, {{"tracks", json::array()}, {"pending", false}, {"error", "缺少视频链接"}});
  if (RelayableAddress(link)) return ListAddress(req, res, link);
  ListTorrent(req, res, link);
}

// Every candidate address is fetched on its own thread, and the video's head is probed alongside
// them. Candidates that fail are simply left out of the list.
void SubtitleService::ListAddress(const http::Request& req, http::Response& res, const std::string& address) {
  const std::vector<int> ports = OwnPorts(m_base, req.local_port);
  const std::vector<media::SubtitleAddress> candidates = media::SubtitleAddressesFor(address);
  std::vector<std::future<Converted>> fetches;
  for (const media::SubtitleAddress& a : candidates)
    fetches.push_back(std::async(std::launch::async, [this, url = a.url, ports] { return FetchAddress(url, ports); }));
  // The tracks inside the video itself, from the probe of its head.
  std::future<bool> probing;
  media::MediaInfo info;
  // kind=file needs no embedded tracks, so the probe is skipped. `info` is filled by the probe and
  // read only after probing.get() below.
  if (req.get_param_value("kind") != "file")
    probing = std::async(std::launch::async, [&] { return ProbeAddress(address, ports, &info); });
  std::vector<ListedTrack> tracks;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Waiting in candidate order keeps the file tracks in the order SubtitleAddressesFor gave
    // them, before the stable sort.
    Converted c = fetches[i].get();
    if (!c.ok) continue;
    const std::string id = Remember(candidates[i].url);
    Keep(id, std::move(c));
    tracks.push_back({candidates[i].language.rank, id, candidates[i].label, candidates[i].language.lang, false, ""});
  }
  // The probe's result is read only here, after it has finished, since the probe writes into
  // `info` by reference.
  if (probing.valid() && probing.get()) {
    const std::string video = Remember(address);
    const std::string query = req.get_param_value("hls") == "1" ? "?hls=1" : "";
    for (const media::StreamInfo* s : media::EmbeddedTextTracks(info)) {
      const media::SubtitleLanguage language = media::LanguageOfTags(s->title + " " + s->language);
      tracks.push_back({language.rank, video + "-s" + std::to_string(s->index),
                        media::EmbeddedSubtitleLabel(s->language, s->title, s->index), language.lang, true, query});
    }
  }
  std::stable_sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
  DistinctLabels(tracks);
  SendJson(res, 200, ListAnswer(req, tracks, false));
}

bool SubtitleService::ProbeAddress(const std::string& address, const std::vector<int>& ports, media::MediaInfo* info) {
  const std::string key = "u:" + address;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_probes.find(key);
    if (it != m_probes.end()) {
      *info = it->second;
      return true;
    }
  }
  std::string error;
  int status = 0;
  std::shared_ptr<SiteSource> source = OpenRelaySource(address, ports, &error, &status);
  // When the relay cannot open the address, false is returned and nothing is cached, so embedded
  // tracks are simply left out of the list.
  if (!source) return false;
  const media::ProbeResult probe = WithDeadline(kProbeWait, [&](const std::atomic<bool>& cancel) {
    const lz::mediaworker::RemoteProbeResult r = lz::mediaworker::RemoteProbe(source, &cancel);
    return media::ProbeResult{r.ok, r.info, r.error, {}};
  });
  // A probe that fails or hits kProbeWait is not kept.
  if (!probe.ok) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_probes.size() >= kMaxCached) m_probes.erase(m_probes.begin());
  m_probes[key] = probe.info;
  *info = probe.info;
  return true;
}

bool SubtitleService::ProbeVideo(const std::string& hash, int file, media::MediaInfo* info) {
  const std::string key = hash + "-" + std::to_string(file);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_probes.find(key);
    if (it != m_probes.end()) {
      *info = it->second;
      return true;
    }
  }
  EngineSource source(*m_engine, hash, file);
  int status = 0;
  std::string error;
  if (!source.Open(&status, &error)) return false;
  // The source lives on this stack frame. The probe gets a shared_ptr that does not own it (an
  // empty owner), so it must not keep that pointer past this call.
  const media::ProbeResult probe = WithDeadline(kProbeWait, [&](const std::atomic<bool>& cancel) {
    // Not owned: the worker is let go of before this returns.
    const std::shared_ptr<media::ByteSource> borrowed(std::shared_ptr<void>(), &source);
    const lz::mediaworker::RemoteProbeResult r = lz::mediaworker::RemoteProbe(borrowed, &cancel);
    return media::ProbeResult{r.ok, r.info, r.error, {}};
  });
  if (!probe.ok) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_probes.size() >= kMaxCached) m_probes.erase(m_probes.begin());
  m_probes[key] = probe.info;
  *info = probe.info;
  return true;
}

// Opens the link, waits for the metadata, finds the video file and ranks the subtitle files that
// match it. It starts reading the first few of them, then adds the tracks found inside the probed
// video.
void SubtitleService::ListTorrent(const http::Request& req, http::Response& res, const std::string& link) {
  auto fail = [&](int status, const std::string& error, bool pending = false) {
    if (status == 503) res.set_header("Retry-After", "2");
    SendJson(res, status, {{"tracks", json::array()}, {"pending", pending}, {"error", error}});
  };
  if (!m_engine) return fail(500, "下载引擎没有启动");
  const StreamEngine::OpenResult opened = m_engine->Open(link);
  if (!opened.error.empty()) return fail(400, opened.error);
  const std::string hash = Lower(opened.infoHash);
  // The torrent is polled every 200 ms, for up to kMetadataWait, while it is still in the
  // "metadata" state.
  const auto until = std::chrono::steady_clock::now() + kMetadataWait;
  lz::stream::TorrentStatus status = m_engine->Status(hash);
  while (status.found && status.state == "metadata" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(200ms);
    status = m_engine->Status(hash);
  }
  if (!status.found) return fail(404, "没有打开这个资源");
  // The metadata has not come in time. The answer is 503 with pending true and Retry-After, so the
  // client can ask again.
  if (status.state == "metadata") return fail(503, "正在获取种子信息", true);
  if (status.state != "ready") return fail(500, status.error.empty() ? "种子出错了" : status.error);

  // The video is the file the link named, or else the engine's chosen file; a file= parameter of
  // up to nine digits overrides both.
  int video = opened.fileIndex >= 0 ? opened.fileIndex : status.chosenFile;
  const std::string fileParam = req.get_param_value("file");
  if (!fileParam.empty() && fileParam.size() <= 9 && fileParam.find_first_not_of("0123456789") == std::string::npos)
    video = std::stoi(fileParam);

  std::vector<lz::stream::FileEntry> files;
  // The file list is gathered page by page, until the torrent's total is reached, an empty page
  // comes, or the count reaches kMaxListedFiles.
  for (std::size_t from = 0; from < kMaxListedFiles;) {
    lz::stream::FileList page = m_engine->Files(hash, from, StreamEngine::kMaxFilesPerPage);
    if (!page.found || page.files.empty()) break;
    from += page.files.size();
    for (auto& f : page.files) files.push_back(std::move(f));
    if (from >= page.total) break;
  }
  const auto videoEntry =
      std::find_if(files.begin(), files.end(), [&](const lz::stream::FileEntry& f) { return f.index == video; });
  // A file= index that is not in the gathered list answers 404.
  if (videoEntry == files.end()) return fail(404, "种子里没有这个文件");
  std::vector<std::string> paths;
  int videos = 0;
  for (const auto& f : files) {
    paths.push_back(f.path);
    videos += f.video;
  }
  std::vector<ListedTrack> ranked;
  int started = 0;
  // `m.input` indexes `paths`, which is in the same order as `files`. The third argument is true
  // when the torrent holds at most one video.
  for (const media::SubtitleFileMatch& m : media::MatchSubtitleFiles(videoEntry->path, paths, videos <= 1)) {
    const lz::stream::FileEntry& f = files[m.input];
    // Files that cannot be a subtitle (empty, or over the cap) are left out before they take a
    // prefetch slot.
    if (f.size == 0 || f.size > kMaxSubtitleBytes) continue;
    const std::string id = "t" + hash + "-" + std::to_string(f.index);
    // Small files, asked for first: their readers make the engine fetch them now.
    if (started++ < kPrefetch) {
      // Only the first kPrefetch matching files start converting now; the rest start when their
      // track is first asked for.
      File(id, [engine = m_engine, hash, index = f.index] { return ReadTorrentSubtitle(*engine, hash, index); });
    }
    ranked.push_back({m.language.rank, id, m.label, m.language.lang, false, ""});
  }
  media::MediaInfo info;
  // The probe may wait up to kProbeWait; a result already in m_probes answers at once.
  const bool probed = ProbeVideo(hash, video, &info);
  if (probed) {
    const std::string query = req.get_param_value("hls") == "1" ? "?hls=1" : "";
    for (const media::StreamInfo* s : media::EmbeddedTextTracks(info)) {
      const media::SubtitleLanguage language = media::LanguageOfTags(s->title + " " + s->language);
      const std::string id = "t" + hash + "-" + std::to_string(video) + "-s" + std::to_string(s->index);
      ranked.push_back({language.rank, id, media::EmbeddedSubtitleLabel(s->language, s->title, s->index),
                        language.lang, true, query});
    }
  }
  // By language; files (already in their order) before embedded tracks of the same language.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
  DistinctLabels(ranked);
  // When the probe failed, the answer is marked pending, since embedded tracks may still be
  // missing from it.
  SendJson(res, 200, ListAnswer(req, ranked, !probed));
}

void SubtitleService::Track(const http::Request& req, http::Response& res, const std::string& rawId,
                            bool asJson) {
  TrackId id;
  // Ids are lowered before parsing, so upper-case hex in the path names the same cached entry.
  if (!ParseTrackId(Lower(rawId), &id)) return SendError(res, 404, "没有这条字幕");
  const double from = Seconds(req, "from", 0);
  const bool hasTo = req.has_param("to");
  double to = Seconds(req, "to", std::numeric_limits<double>::infinity());
  // `to` must be greater than `from`; from=10 with to=5 answers 400. An absent `to` is infinite.
  if (to <= from) return SendError(res, 400, "字幕时间段不对");
  auto send = [&](const std::vector<media::Cue>& cues, double until, bool ended) {
    if (asJson) return SendJson(res, 200, CuesJson(cues, until, ended));
    res.set_header("Cache-Control", "no-store");
    res.set_content(media::ToWebVtt(cues), lz::stream::MediaTypeForPath(id.key + ".vtt"));
  };
  if (id.kind == TrackId::kEmbedded) {
    if (!m_engine) return SendError(res, 404, "没有这条字幕");
    // An embedded track is read only for a window. from=100 with no `to` gives a window up to 700,
    // and to=5000 is cut to 1900.
    if (!hasTo) to = from + kDefaultWindow;
    to = std::min(to, from + kMaxWindow);
    EngineSource source(*m_engine, id.hash, id.file);
    int status = 0;
    std::string error;
    if (!source.Open(&status, &error)) return SendError(res, status ? status : 500, error);
    const media::EmbeddedCues cues = WithDeadline(kFileWait, [&](const std::atomic<bool>& cancel) {
      return lz::mediaworker::RemoteCuesOfEmbeddedTrack(source, id.stream, from, to, req.get_param_value("hls") == "1",
                                                       cancel);
    });
    if (!cues.ok) return SendError(res, 503, cues.error);
    return send(cues.cues, cues.readUntil, cues.ended);
  }
  if (id.kind == TrackId::kAddressEmbedded) {
    // The first 17 characters are the video's address id, which must still be remembered from a
    // list.
    const std::string url = AddressOf(id.key.substr(0, 17));
    if (url.empty()) return SendError(res, 404, "没有这条字幕（请重新读取字幕列表）");
    if (!hasTo) to = from + kDefaultWindow;
    to = std::min(to, from + kMaxWindow);
    int status = 0;
    std::string error;
    std::shared_ptr<SiteSource> source = OpenRelaySource(url, OwnPorts(m_base, req.local_port), &error, &status);
    if (!source) return SendError(res, status ? status : 502, error);
    const media::EmbeddedCues cues = WithDeadline(kFileWait, [&](const std::atomic<bool>& cancel) {
      return lz::mediaworker::RemoteCuesOfEmbeddedTrack(*source, id.stream, from, to, req.get_param_value("hls") == "1",
                                                       cancel);
    });
    if (!cues.ok) return SendError(res, 503, cues.error);
    return send(cues.cues, cues.readUntil, cues.ended);
  }
  std::shared_future<Converted> file;
  if (id.kind == TrackId::kTorrentFile) {
    if (!m_engine) return SendError(res, 404, "没有这条字幕");
    file = File(id.key, [engine = m_engine, hash = id.hash, index = id.file] {
      return ReadTorrentSubtitle(*engine, hash, index);
    });
  } else {
    const std::string url = AddressOf(id.key);
    if (url.empty()) return SendError(res, 404, "没有这条字幕（请重新读取字幕列表）");
    file = File(id.key, [this, url, ports = OwnPorts(m_base, req.local_port)] { return FetchAddress(url, ports); });
  }
  // After kFileWait the answer is 503, but the conversion goes on, and the next request waits on
  // the same future.
  if (file.wait_for(kFileWait) != std::future_status::ready) return SendError(res, 503, "字幕文件还没有下载好");
  EvictNow();  // it has come in: what is kept may be over its bound now
  const Converted& c = file.get();
  if (!c.ok) return SendError(res, c.status, c.error);
  // Without from or to, every cue is sent whatever its times. The until value is infinite and
  // `ended` is true, because the whole file is in hand.
  send(c.Window(from, to, !std::isfinite(to) && from <= 0), std::numeric_limits<double>::infinity(), true);
}

// The routes hold a raw pointer to the service, so the caller keeps the returned pointer for as
// long as the server can call them.
std::shared_ptr<SubtitleService> RegisterSubtitleRoutes(http::Server& server, StreamEngine* engine,
                                                        const std::string& base) {
  auto service = std::make_shared<SubtitleService>(engine, base);
  SubtitleService* s = service.get();
  server.Get("/subs/list", [s](const http::Request& req, http::Response& res) { s->List(req, res); });
  // Bounded repetitions only: the library matches patterns against every path.
  server.Get(R"(/subs/([0-9A-Za-z-]{1,80})\.(vtt|json))", [s](const http::Request& req, http::Response& res) {
    // The id is 1 to 80 letters, digits or '-'. The ".json" suffix answers cues as JSON, and
    // ".vtt" answers WebVTT.
    s->Track(req, res, req.matches[1], req.matches[2] == "json");
  });
  return service;
}

}  // namespace lzsite
