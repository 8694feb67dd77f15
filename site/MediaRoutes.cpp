#include "MediaRoutes.h"
#include "SiteServer.h"

#include "Http.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "RequestGuard.h"
#include "media/HlsPipeline.h"
#include "media/MediaInfo.h"
#include "media/SubtitleDiscovery.h"
#include "mediaworker/RemoteMedia.h"

namespace lzsite {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
// Media work runs in sandboxed worker processes (src/mediaworker): a file
// that breaks a decoder ends its own worker, never the site.
using HlsPipeline = lz::mediaworker::RemoteHlsPipeline;
using lz::media::PlanKind;

using Opener = std::function<std::shared_ptr<SiteSource>(std::string* error, int* httpStatus)>;

// What the first bytes of an address say it is, told before the media
// worker sees it (which refuses playlists: it must never follow the
// addresses inside one).
struct PlaylistSniff {
  std::string kind;  // "hls", "dash" or empty
  bool live = false;
};

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

// `head`: the body's first bytes (all of it when `whole`); `address`: where it came from.
PlaylistSniff SniffPlaylist(std::string_view head, bool whole, const std::string& address) {
  PlaylistSniff out;
  std::size_t at = 0;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
  const std::string_view body = head.substr(at);
  if (body.substr(0, 7) == "#EXTM3U") {
    const std::string path = address.substr(0, address.find_first_of("?#"));
    // A plain m3u (a list of addresses, no HLS tags) is no stream: the worker refuses it.
    if (body.find("#EXT-X-") == std::string_view::npos && !EndsWithNoCase(path, ".m3u8")) return out;
    out.kind = "hls";
    // A media playlist without its end tag is a live window (a master
    // playlist names its variants instead, and tells nothing here).
    out.live = whole && body.find("#EXT-X-ENDLIST") == std::string_view::npos &&
               body.find("#EXT-X-STREAM-INF") == std::string_view::npos &&
               body.find("#EXT-X-PLAYLIST-TYPE:VOD") == std::string_view::npos;
    return out;
  }
  if (!body.empty() && body[0] == '<' && body.substr(0, 4096).find("<MPD") != std::string_view::npos) out.kind = "dash";
  return out;
}

// Reads the start of `source`: a few KiB, or up to 256 KiB of what begins
// like a playlist. Empty when the first read fails (the worker's probe then
// tells why).
std::string ReadHead(SiteSource& source, const std::atomic<bool>& cancel, bool* whole) {
  constexpr std::size_t kHead = 4096, kPlaylistMax = 256 * 1024;
  std::string out;
  *whole = false;
  char buf[16384];
  while (out.size() < kPlaylistMax) {
    const bool playlistLike = out.find("#EXTM3U") != std::string::npos;
    if (out.size() >= kHead && !playlistLike) break;
    lz::media::ReadResult r = source.Read(out.size(), buf, sizeof buf, cancel);
    if (!r.error.empty() || cancel) break;
    if (r.size == 0) {
      *whole = r.eof;
      break;
    }
    out.append(buf, r.size);
  }
  return out;
}

// One file the page asked about: what the probe found, and the HLS output
// while it is being played.
struct Entry {
  std::string id;
  std::string key;
  Opener open;

  // The probe: one at a time; requests for the same file wait and share it.
  std::mutex probeMutex;
  bool probed = false;  // info and plan hold the answer (an unplayable file's too)
  lz::media::MediaInfo info;
  lz::media::Plan plan;
  // An address whose bytes are a playlist or manifest: "hls" (the page plays
  // it with hls.js, each address inside through the relay) or "dash"
  // (refused); empty for a media file.
  std::string playlist;
  bool live = false;  // an HLS media playlist without its end tag
  bool ranges = true;  // its source answers ranges (false: it is read from the start on)
  // A partial download's missing tail (zeros, as a client preallocates the
  // file): where it starts, in bytes and (estimated) seconds; -1 when none.
  double missingFrom = -1;
  std::atomic<bool> cancel{false};

  // Guarded by the registry's mutex.
  bool probing = false;
  Clock::time_point probeDeadline;
  int busy = 0;  // requests under way
  Clock::time_point lastUse = Clock::now();
  // The probe's source and its worker, with the demuxer open on it, for the first pipeline.
  struct Spare {
    std::shared_ptr<SiteSource> source;
    lz::mediaworker::WorkerHandle worker;  // reads through `source`: let go of first
  } spare;
  std::shared_ptr<HlsPipeline> pipeline;

  std::mutex pipelineMutex;  // one pipeline is made at a time
};

std::string NewId() {
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(random()));
  return buf;
}

const char* KindName(lz::media::StreamKind k) {
  switch (k) {
    case lz::media::StreamKind::Video: return "video";
    case lz::media::StreamKind::Audio: return "audio";
    case lz::media::StreamKind::Subtitle: return "subtitle";
    default: return "other";
  }
}

bool HlsPlan(PlanKind k) { return k == PlanKind::Remux || k == PlanKind::AudioTranscode || k == PlanKind::VideoTranscode; }

// Whether the `n` bytes at `offset` of `source` are all zeros; false when
// they cannot be read.
bool ZeroBlock(SiteSource& source, std::uint64_t offset, std::size_t n, const std::atomic<bool>& cancel) {
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const lz::media::ReadResult r = source.Read(offset + got, buf.data() + got, n - got, cancel);
    if (!r.error.empty() || r.size == 0) return false;
    got += r.size;
  }
  return buf.find_first_not_of('\0') == std::string::npos;
}

// Where a file's tail of zeros starts (a download preallocated to its full
// size and not finished), or `size` when its last 16 KiB hold data. The
// zeros are taken to run from there to the end, so the start is found by
// halving in 16 KiB blocks: about 20 reads for a few GB, and one for a whole
// file. Compressed video never holds a whole block of zeros of its own.
std::uint64_t ZeroTailStart(SiteSource& source, std::uint64_t size, const std::atomic<bool>& cancel) {
  constexpr std::uint64_t kBlock = 16 * 1024;
  if (size < 4 * kBlock) return size;
  if (!ZeroBlock(source, size - kBlock, kBlock, cancel)) return size;
  // Blocks counted from the file's start; past the last whole one, the
  // last kBlock bytes were found zeros above.
  const std::uint64_t blocks = size / kBlock;
  std::uint64_t lo = 0, hi = blocks;  // hi: the first block known zeros (blocks: the end)
  if (ZeroBlock(source, 0, kBlock, cancel)) return 0;
  while (hi - lo > 1) {
    if (cancel.load()) return size;
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (ZeroBlock(source, mid * kBlock, kBlock, cancel))
      hi = mid;
    else
      lo = mid;
  }
  return std::min(hi * kBlock, size - kBlock);
}

void SendJson(http::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void SendText(http::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "text/plain; charset=utf-8");
}

bool HexHash(const std::string& s) {
  return s.size() == 40 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

class MediaRoutes::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(MediaRoutesOptions options) : m_opt(std::move(options)) {
    lz::mediaworker::WorkerSettings workers;
    workers.memoryMiB = m_opt.workerMemoryMiB;
    lz::mediaworker::ConfigureWorkers(workers);  // starts the spare worker the first play takes
    m_janitor = std::thread([this] { Janitor(); });
  }

  void Stop() {
    std::vector<std::shared_ptr<Entry>> all;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopped) return;
      m_stopped = true;
      for (auto& [id, e] : m_byId) {
        e->cancel = true;
        all.push_back(e);
      }
    }
    m_cv.notify_all();
    m_janitor.join();
    std::vector<std::shared_ptr<HlsPipeline>> pipelines;
    std::vector<Entry::Spare> spares;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto& e : all) {
        if (e->pipeline) pipelines.push_back(std::move(e->pipeline));
        spares.push_back(std::exchange(e->spare, {}));
      }
      m_byId.clear();
      m_byKey.clear();
    }
    for (auto& p : pipelines) p->Cancel();
    pipelines.clear();  // each waits until its worker lets go of the file
    spares.clear();
    lz::mediaworker::ShutdownWorkers();
  }

  void SetTorrentOpener(TorrentOpener opener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_torrents = std::move(opener);
  }

  std::size_t PipelineCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (auto& [id, e] : m_byId) n += e->pipeline ? 1 : 0;
    return n;
  }

  void Probe(const http::Request& req, http::Response& res) {
    std::string key;
    std::string address;  // an address's probe (not a torrent's file)
    Opener open;
    if (req.has_param("t")) {
      std::string hash = req.get_param_value("t");
      const std::string f = req.get_param_value("f");
      int file = -1;
      if (!f.empty() && f.size() < 10 && f.find_first_not_of("0123456789") == std::string::npos) file = std::stoi(f);
      if (!HexHash(hash) || file < 0) return SendJson(res, 400, {{"error", "缺少种子或文件编号"}});
      std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      key = "t:" + hash + "/" + std::to_string(file);
      std::weak_ptr<Impl> weak = weak_from_this();
      open = [weak, hash, file](std::string* error, int* status) -> std::shared_ptr<SiteSource> {
        TorrentOpener opener;
        if (auto self = weak.lock()) {
          std::lock_guard<std::mutex> lock(self->m_mutex);
          opener = self->m_torrents;
        }
        if (!opener) {
          *status = 503;
          *error = "本站的下载引擎还没有启动";
          return nullptr;
        }
        return opener(hash, file, error, status);
      };
    } else if (req.has_param("u")) {
      address = req.get_param_value("u");
      key = "u:" + address;
      const std::vector<int> ports = OwnPorts(m_opt.base, req.local_port);
      open = [address, ports](std::string* error, int* status) {
        return OpenRelaySource(address, ports, error, status);
      };
    } else {
      return SendJson(res, 400, {{"error", "缺少要分析的地址"}});
    }
    // A sound track the user chose: a plan (and HLS output) of its own.
    lz::media::PlanOptions planOptions;
    const std::string audio = req.get_param_value("audio");
    if (!audio.empty()) {
      if (audio.size() > 4 || audio.find_first_not_of("0123456789") != std::string::npos)
        return SendJson(res, 400, {{"error", "音轨编号无效"}});
      planOptions.audioStream = std::stoi(audio);
      key += "#a" + audio;
    }

    std::shared_ptr<Entry> e = Attach(key, std::move(open));
    if (!e) return SendJson(res, 503, {{"error", "本站正在关闭"}, {"retry", true}});
    const Release release{this, e.get()};

    std::lock_guard<std::mutex> probeLock(e->probeMutex);
    if (!e->probed) {
      std::string error;
      int status = 0;
      std::shared_ptr<SiteSource> source = e->open(&error, &status);
      if (!source) return SendJson(res, status ? status : 502, {{"error", error}, {"retry", status == 503}});
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        e->cancel = false;
        e->probing = true;
        e->probeDeadline = Clock::now() + m_opt.probeTimeout;
      }
      if (!address.empty()) {
        bool whole = false;
        const std::string head = ReadHead(*source, e->cancel, &whole);
        const PlaylistSniff sniff = SniffPlaylist(head, whole, address);
        if (!sniff.kind.empty()) {
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            e->probing = false;
          }
          e->plan = {};
          e->playlist = sniff.kind;
          e->live = sniff.live;
          if (sniff.kind == "dash") {
            e->plan.status = "无法播放";
            e->plan.reason = "暂不支持 DASH（.mpd）清单，请复制其中的视频地址";
          } else {
            e->plan.status = sniff.live ? "直播流（m3u8）" : "播放列表（m3u8）";
          }
          e->probed = true;
          return SendJson(res, 200, Answer(*e));
        }
      }
      e->ranges = source->Ranges();
      lz::mediaworker::RemoteProbeResult r = lz::mediaworker::RemoteProbe(source, &e->cancel, true);
      const bool cancelled = e->cancel.load();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        e->probing = false;
        // Kept for the HLS output only: a file the browser reads itself
        // should not be held open (a server may take one connection at a time).
        if (r.ok && HlsPlan(lz::media::MakePlan(r.info, planOptions).kind)) e->spare = {source, std::move(r.worker)};
      }
      r.worker.reset();  // outside the lock: ending a worker waits for the read it asked for
      if (!r.ok) {
        const std::string readError = source->ReadError();
        // A worker that ended on its own was broken by the file: that is the answer.
        if (r.retry || (!r.crashed && (cancelled || !readError.empty()))) {
          // Nothing wrong with the file as far as is known: its bytes did not come, or no worker was free.
          const std::string why = r.retry ? r.error : cancelled ? std::string("读取视频数据超时") : readError;
          return SendJson(res, 503, {{"error", why}, {"retry", true}});
        }
        e->plan = {};
        e->plan.status = "无法播放";
        e->plan.reason = r.error;
      } else {
        e->info = r.info;
        e->plan = lz::media::MakePlan(r.info, planOptions);
        // An address's file may be a download under way (a torrent's is
        // read only where the engine has pieces).
        const std::uint64_t size = source->Size();
        if (e->key.rfind("u:", 0) == 0 && size > 0 && e->plan.kind != lz::media::PlanKind::Unplayable) {
          {
            std::lock_guard<std::mutex> lock(m_mutex);  // under the probe's deadline
            e->probing = true;
            e->probeDeadline = Clock::now() + m_opt.probeTimeout;
          }
          const std::uint64_t zeros = ZeroTailStart(*source, size, e->cancel);
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            e->probing = false;
          }
          // Where in time: a TS or PS file's duration was found from the
          // last timestamps before the zeros; other containers tell the
          // whole film's in their headers, of which the bytes before the
          // hole hold about their share.
          const bool fromTimestamps = e->info.container == "ts" || e->info.container == "ps";
          if (zeros < size)
            e->missingFrom = e->info.duration <= 0 ? 0
                             : fromTimestamps   ? e->info.duration
                                                : e->info.duration * double(zeros) / double(size);
        }
      }
      e->probed = true;
      // The page asks for the HLS output right after this answer: the
      // pipeline starts now on the probe's source, so that indexing and the
      // first segment are under way while the page loads its player.
      if (HlsPlan(e->plan.kind)) {
        bool spare;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          spare = e->spare.source != nullptr;
        }
        std::string error;
        int status = 0;
        if (spare) {
          if (std::shared_ptr<HlsPipeline> pipeline = PipelineOf(*e, &error, &status)) pipeline->StartEarly();
        }
      }
    }
    SendJson(res, 200, Answer(*e));
  }

  void Hls(const http::Request& req, http::Response& res) {
    const std::string id = req.matches[1];
    const std::string what = req.matches[2];
    std::shared_ptr<Entry> e;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_byId.find(id);
      if (it != m_byId.end() && !m_stopped) {
        e = it->second;
        ++e->busy;
        e->lastUse = Clock::now();
      }
    }
    if (!e) return SendText(res, 404, "这个视频已不在播放，请重新打开播放页面。");
    const Release release{this, e.get()};
    {
      std::lock_guard<std::mutex> probeLock(e->probeMutex);
      if (!e->probed || !HlsPlan(e->plan.kind)) return SendText(res, 404, "这个视频不需要转换格式。");
    }
    std::string error;
    int status = 0;
    std::shared_ptr<HlsPipeline> pipeline = PipelineOf(*e, &error, &status);
    if (!pipeline) return SendText(res, status ? status : 502, error);

    lz::media::HlsResult r;
    const char* type = "video/mp4";
    if (what == "index.m3u8") {
      r = pipeline->Playlist(m_opt.playlistWait);
      type = "application/vnd.apple.mpegurl";
    } else if (what == "init.mp4") {
      r = pipeline->Init(m_opt.segmentWait);
    } else {
      const int n = std::stoi(req.matches[3].str());
      // A segment in a partial download's missing tail is not made: the
      // page is told that this part of the file is not there.
      if (e->missingFrom >= 0) {
        const std::vector<double> starts = pipeline->SegmentStarts();
        if (n >= 0 && std::size_t(n) < starts.size() && starts[std::size_t(n)] >= e->missingFrom - 0.5)
          return SendText(res, 416, "这一段文件还没有下载（全是空白数据）。");
      }
      r = pipeline->Segment(n, m_opt.segmentWait);
    }
    if (!r.ok()) {
      // Waiting ran out, or the pipeline went while this waited: the player asks again.
      if (r.error == "等待数据超时" || r.error == "已取消") {
        res.set_header("Retry-After", "1");
        return SendText(res, 503, "视频数据还没有准备好，请稍候。");
      }
      return SendText(res, r.error == "没有这个视频分段" ? 404 : 500, r.error);
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    std::shared_ptr<const std::string> data = r.data;
    res.set_content_provider(data->size(), type, [data](size_t offset, size_t length, http::DataSink& sink) {
      return sink.write(data->data() + offset, std::min(length, data->size() - offset));
    });
  }

 private:
  json Answer(const Entry& e) {
    json streams = json::array();
    json audioTracks = json::array();
    int width = 0, height = 0, audioNumber = 0;
    for (const auto& s : e.info.streams) {
      if (s.kind == lz::media::StreamKind::Audio) {
        ++audioNumber;
        audioTracks.push_back(
            {{"index", s.index},
             {"label", lz::media::AudioTrackLabel(s.language, s.title, s.codec, s.channels, audioNumber)},
             {"lang", lz::media::LanguageOfTags(s.title + " " + s.language).lang},
             {"playing", s.index == e.plan.audioStream}});
      }
      streams.push_back({{"index", s.index},
                         {"kind", KindName(s.kind)},
                         {"codec", s.codec},
                         {"language", s.language},
                         {"title", s.title},
                         {"default", s.isDefault},
                         {"text", s.textSubtitle}});
      if (s.index == e.plan.videoStream) width = s.width, height = s.height;
    }
    if (e.playlist == "hls")
      return {{"id", e.id},          {"plan", "hls-playlist"}, {"kind", "hls-playlist"},
              {"status", e.plan.status}, {"reason", ""},         {"live", e.live},
              {"streams", json::array()}};
    if (e.playlist == "dash")
      return {{"id", e.id},          {"plan", "unplayable"}, {"kind", "dash-manifest"},
              {"status", e.plan.status}, {"reason", e.plan.reason}, {"streams", json::array()}};
    const bool hls = HlsPlan(e.plan.kind);
    return {{"id", e.id},
            {"plan", lz::media::PlanKindName(e.plan.kind)},
            {"status", e.plan.status},
            {"reason", e.plan.reason},
            {"audio", e.plan.audioStream >= 0},
            {"audioStream", e.plan.audioStream},
            {"audioTracks", audioTracks},
            {"ranges", e.ranges},
            {"missingFrom", e.missingFrom},
            {"container", e.info.container},
            {"duration", e.info.duration},
            {"width", width},
            {"height", height},
            {"hls", hls ? "/hls/" + e.id + "/index.m3u8" : std::string()},
            {"streams", streams}};
  }

  // The entry of `key`, counted as in use; null once stopped.
  std::shared_ptr<Entry> Attach(const std::string& key, Opener open) {
    std::shared_ptr<Entry> evicted;  // let go of outside the lock: its pipeline waits for its worker
    std::shared_ptr<Entry> e;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopped) return nullptr;
      auto it = m_byKey.find(key);
      if (it != m_byKey.end()) {
        e = it->second;
      } else {
        // Room for one more: the entry used longest ago that nothing uses goes.
        if (m_byKey.size() >= m_opt.maxEntries) {
          std::shared_ptr<Entry> oldest;
          for (auto& [k, x] : m_byKey)
            if (x->busy == 0 && !x->probing && (!oldest || x->lastUse < oldest->lastUse)) oldest = x;
          if (oldest) {
            evicted = oldest;
            m_byId.erase(oldest->id);
            m_byKey.erase(oldest->key);
          }
        }
        e = std::make_shared<Entry>();
        e->id = NewId();
        e->key = key;
        e->open = std::move(open);
        m_byKey[key] = e;
        m_byId[e->id] = e;
      }
      ++e->busy;
      e->lastUse = Clock::now();
    }
    return e;
  }

  // Detaches a request from its entry when the request is done.
  struct Release {
    Impl* self;
    Entry* e;
    ~Release() { self->Detach(*e); }
  };

  void Detach(Entry& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    --e.busy;
    e.lastUse = Clock::now();
  }

  std::shared_ptr<HlsPipeline> PipelineOf(Entry& e, std::string* error, int* status) {
    std::lock_guard<std::mutex> make(e.pipelineMutex);
    Entry::Spare spare;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (e.pipeline) return e.pipeline;
      spare = std::exchange(e.spare, {});
    }
    std::shared_ptr<SiteSource> source = spare.source;
    if (!source) source = e.open(error, status);
    if (!source) return nullptr;
    auto pipeline =
        std::make_shared<HlsPipeline>(source, e.info, e.plan, lz::media::HlsOptions{}, std::move(spare.worker));
    std::lock_guard<std::mutex> lock(m_mutex);
    e.pipeline = pipeline;
    return pipeline;
  }

  // Drops pipelines nobody asked anything of for a while, ends probes that
  // take too long and forgets files not asked about for longer.
  void Janitor() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopped) {
      m_cv.wait_for(lock, std::chrono::milliseconds(250));
      if (m_stopped) break;
      const auto now = Clock::now();
      std::vector<std::shared_ptr<HlsPipeline>> dropped;
      std::vector<Entry::Spare> sources;
      for (auto it = m_byId.begin(); it != m_byId.end();) {
        Entry& e = *it->second;
        if (e.probing && now > e.probeDeadline) e.cancel = true;
        const bool idle = e.busy == 0 && !e.probing;
        if (idle && now - e.lastUse > m_opt.pipelineIdle) {
          if (e.pipeline) dropped.push_back(std::move(e.pipeline));
          if (e.spare.source) sources.push_back(std::exchange(e.spare, {}));
        }
        if (idle && !e.pipeline && now - e.lastUse > m_opt.entryIdle) {
          m_byKey.erase(e.key);
          it = m_byId.erase(it);
        } else {
          ++it;
        }
      }
      if (dropped.empty() && sources.empty()) continue;
      lock.unlock();
      for (auto& p : dropped) p->Cancel();
      dropped.clear();  // each waits until its worker lets go of the file
      sources.clear();
      lock.lock();
    }
  }

  const MediaRoutesOptions m_opt;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stopped = false;
  TorrentOpener m_torrents;
  std::map<std::string, std::shared_ptr<Entry>> m_byKey, m_byId;
  std::thread m_janitor;
};

MediaRoutes::MediaRoutes(MediaRoutesOptions options) : m_impl(std::make_shared<Impl>(std::move(options))) {}

MediaRoutes::~MediaRoutes() { m_impl->Stop(); }

void MediaRoutes::SetTorrentOpener(TorrentOpener opener) { m_impl->SetTorrentOpener(std::move(opener)); }

std::size_t MediaRoutes::PipelineCount() const { return m_impl->PipelineCount(); }

void MediaRoutes::Register(http::Server& server) {
  std::shared_ptr<Impl> impl = m_impl;
  server.Get("/play/probe", [impl](const http::Request& req, http::Response& res) { impl->Probe(req, res); });
  // Bounded repetitions only: the library matches patterns against every path.
  server.Get(R"(/hls/([0-9a-f]{16})/(index\.m3u8|init\.mp4|([0-9]{1,6})\.m4s))",
             [impl](const http::Request& req, http::Response& res) { impl->Hls(req, res); });
}

}  // namespace lzsite
