/*
 * Keeps, for each video key, the last position worth resuming and the chosen subtitle and sound
 * tracks, in memory and in a JSON file, and serves them through four /play routes. The constructor
 * loads the file before the writer thread starts, so loading needs no lock. Report and
 * ChooseTracks change the two oldest-first lists under m_mutex and call Changed. Changed either
 * saves at once or wakes WriteLater, which saves once writeInterval has passed since the last
 * write. The destructor stops and joins that thread, then flushes whatever is still unwritten.
 */
#include "PlayPositions.h"
#include "SiteServer.h"

#include "Http.h"
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace lzsite {
namespace {

using json = nlohmann::json;

// No key is longer than this (keys of the store are far shorter).
constexpr std::size_t kMaxKeyBytes = 8192;
constexpr std::size_t kMaxTrackIdBytes = 200;  // a subtitle track id or a language tag kept with a video

// Text the JSON writer takes: it refuses (throws on) malformed UTF-8.
bool ValidUtf8(const std::string& s) {
  // Dumping the string is the check: nlohmann's dump throws on malformed UTF-8, so a key that
  // fails here would otherwise make every later Save throw.
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// The key builders return "" for input they refuse, and that fails here as well.
bool UsableKey(const std::string& key) { return !key.empty() && key.size() <= kMaxKeyBytes && ValidUtf8(key); }

bool ParseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  // The whole text must be consumed, so "12s" or " 12" is refused; "nan" and "inf" parse, and
  // JudgePosition then calls them invalid.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

void SendJson(http::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// The store key a request names, or "" with an error already sent.
std::string KeyOf(const http::Request& req, http::Response& res) {
  std::string key;
  if (req.has_param("t")) {
    const std::string f = req.get_param_value("f");
    int file = -1;
    // At most nine digits, so stoi cannot overflow; a missing or non-numeric f leaves -1, which
    // TorrentPositionKey turns into "" and the request gets 400. When both t and u are given, t
    // wins.
    if (!f.empty() && f.size() < 10 && f.find_first_not_of("0123456789") == std::string::npos) file = std::stoi(f);
    key = TorrentPositionKey(req.get_param_value("t"), file);
  } else if (req.has_param("u")) {
    const std::string address = req.get_param_value("u");
    // Checked here only to give its own message; AddressPositionKey would return "" for this too.
    if (address.size() > kMaxAddressBytes) {
      SendJson(res, 400, {{"error", "视频地址太长（超过 8 KB），不记录播放位置"}});
      return {};
    }
    key = AddressPositionKey(address);
  }
  // Reached with "" when neither t nor u is present, or when the built key is refused.
  if (!UsableKey(key)) SendJson(res, 400, {{"error", "缺少视频的地址，或种子和文件编号"}});
  return UsableKey(key) ? key : std::string();
}

}  // namespace

// With the default rules and a 1200 s video: 50 s gives kClear (below 60 s, the 5 %), 60 s gives
// kKeep, and 1100 s gives kClear (past 1080 s, the 90 %). Any video under 300 s gives kClear
// whatever the position.
PositionVerdict JudgePosition(double position, double duration, const ResumeRules& rules) {
  if (!std::isfinite(position) || !std::isfinite(duration) || position < 0 || duration <= 0)
    return PositionVerdict::kInvalid;
  if (duration < rules.minDuration) return PositionVerdict::kClear;
  if (position < duration * rules.minFraction) return PositionVerdict::kClear;
  if (position > duration * rules.maxFraction || duration - position < rules.minLeft) return PositionVerdict::kClear;
  return PositionVerdict::kKeep;
}

std::string ResumeNotice(double seconds) { return "从 " + ClockText(seconds) + " 继续播放"; }

std::string ClockText(double seconds) {
  // Negative and non-finite values show as 0; 3725.9 floors to 3725 and becomes "1:02:05", while
  // 200 becomes "03:20".
  const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  char buf[48];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", s / 60, s % 60);
  return buf;
}

std::string TorrentPositionKey(std::string hash, int file) {
  // Only 40 or 64 hex digits count as a hash. Lower-casing lets the same torrent written in either
  // case share one key, e.g. ("ABCD…", 3) gives "t:abcd…/3".
  const bool hex = (hash.size() == 40 || hash.size() == 64) &&
                   std::all_of(hash.begin(), hash.end(), [](unsigned char c) { return std::isxdigit(c); });
  if (!hex || file < 0) return {};
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return "t:" + hash + "/" + std::to_string(file);
}

std::string AddressPositionKey(const std::string& raw) {
  if (raw.size() > kMaxAddressBytes) return {};
  std::string_view a(raw);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!a.empty() && space(a.front())) a.remove_prefix(1);
  while (!a.empty() && space(a.back())) a.remove_suffix(1);
  // Everything from the first '#' is dropped, so "a.mp4#t=60" and "a.mp4" share one entry.
  a = a.substr(0, a.find('#'));  // a place in the video, not another video
  if (a.empty()) return {};
  std::string address(a);
  // Scheme and host are the same in any case ("HTTP://Example.COM/a" is "http://example.com/a").
  const std::size_t scheme = address.find("://");
  // Only a scheme made of letters, digits, '+', '-' and '.' counts; otherwise the address is kept
  // exactly as given.
  if (scheme != std::string::npos && scheme > 0 &&
      std::all_of(address.begin(), address.begin() + std::ptrdiff_t(scheme), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    const std::size_t authority = scheme + 3;
    // The authority ends at the first '/' or '?' after "://", or at the end of the text.
    const std::size_t end = std::min(address.find_first_of("/?", authority), address.size());
    const std::size_t at = address.rfind('@', end == 0 ? 0 : end - 1);
    const std::size_t host = at != std::string::npos && at >= authority ? at + 1 : authority;
    const auto lower = [](char& c) { c = char(std::tolower(static_cast<unsigned char>(c))); };
    std::for_each(address.begin(), address.begin() + std::ptrdiff_t(scheme), lower);
    std::for_each(address.begin() + std::ptrdiff_t(host), address.begin() + std::ptrdiff_t(end), lower);
  }
  // At most 512 bytes the address is the key as it is; longer ones become "u:sha256:" plus 64 hex
  // digits, a 73-byte key.
  if (address.size() <= kMaxPlainAddressBytes) return "u:" + address;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(address.data()), address.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string("u:sha256:") + hex;
}

namespace {

// A key read from a file: as today's key of the same torrent file or address.
std::string NormalisedKey(const std::string& key) {
  // A hashed key cannot be rebuilt from its address, so it is kept. A plain one is built again so
  // that an older file's spelling merges with today's key, and it may turn into the hashed form.
  if (key.rfind("u:sha256:", 0) == 0) return key;
  if (key.rfind("u:", 0) == 0) return AddressPositionKey(key.substr(2));
  return key;
}

bool WriteReplacing(const std::filesystem::path& file, const std::string& text, std::string* error) {
  std::error_code ec;
  // A failure here is ignored; it shows up when the temporary file cannot be opened.
  std::filesystem::create_directories(file.parent_path(), ec);
  // Beside the file, so that the rename stays on one file system; named
  // for this process, so that two sites never write the same one.
  std::filesystem::path temp = file;
  temp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // The stream state covers both a failed open and a failed write, and the partial temporary
    // file is removed.
    if (!out) {
      *error = "cannot write " + temp.string();
      out.close();
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  // A rename within one file system replaces the target in one step, so readers see the old text
  // or the new, never half.
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    *error = "cannot replace " + file.string() + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path DefaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME is used only when it is an absolute path; without HOME the folder falls under
  // /tmp.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "lanzhoubox";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / "lanzhoubox";
}

PlayPositionStore::PlayPositionStore(std::filesystem::path file, std::size_t capacity, ResumeRules rules)
    : PlayPositionStore(std::move(file), PositionStoreOptions{capacity, rules, std::chrono::milliseconds(1000), {}}) {}

PlayPositionStore::PlayPositionStore(std::filesystem::path file, PositionStoreOptions options)
    : m_file(std::move(file)), m_options(std::move(options)) {
  // A capacity of 0 would drop every entry as soon as it is added.
  m_options.capacity = std::max<std::size_t>(m_options.capacity, 1);
  if (!m_options.write) m_options.write = WriteReplacing;
  Load();
  m_writer = std::thread([this] { WriteLater(); });
}

// m_stop is set under the lock so the writer cannot test it and then sleep through the notify. The
// join comes before Flush so that two Saves never run at once.
PlayPositionStore::~PlayPositionStore() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_writer.join();
  Flush();
}

// Each wait releases m_mutex and retakes it; the loop checks again after every wakeup, spurious or
// not. Save clears m_dirty, which sends the loop back to the untimed wait.
void PlayPositionStore::WriteLater() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    if (!m_dirty) {
      m_wake.wait(lock);
      continue;
    }
    const auto due = m_lastWrite + m_options.writeInterval;
    if (std::chrono::steady_clock::now() < due) {
      m_wake.wait_until(lock, due);
      continue;
    }
    Save();
  }
}

void PlayPositionStore::Flush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_dirty) Save();
}

void PlayPositionStore::Load() {
  std::ifstream in(m_file, std::ios::binary);
  // A missing file leaves the store empty and logs nothing.
  if (!in) return;
  std::vector<std::pair<std::string, Saved>> entries;
  // Any missing field or wrong type throws. Positions are built in a local list and assigned only
  // at the end, and tracks are cleared in the handler, so a bad file loads nothing at all.
  try {
    const json doc = json::parse(in);
    for (const json& e : doc.at("positions")) {
      const std::string key = NormalisedKey(e.at("key").get<std::string>());
      Saved saved{e.at("position").get<double>(), e.at("duration").get<double>()};
      if (!UsableKey(key) || JudgePosition(saved.position, saved.duration, m_options.rules) != PositionVerdict::kKeep)
        continue;
      // Two entries that normalise to the same key keep the later one, moved to the back: file
      // order is recency order.
      auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x.first == key; });
      if (same != entries.end()) entries.erase(same);
      entries.emplace_back(key, saved);
    }
    if (doc.contains("tracks")) {
      for (const json& e : doc.at("tracks")) {
        const std::string key = NormalisedKey(e.at("key").get<std::string>());
        if (!UsableKey(key)) continue;
        Tracks t{e.value("subtitle", std::string()), e.value("audio", -1)};
        if (t.subtitle.size() > kMaxTrackIdBytes) continue;
        std::erase_if(m_tracks, [&](const auto& x) { return x.first == key; });
        m_tracks.emplace_back(key, t);
      }
      // Trimming from the front keeps the newest capacity entries, as the position list does
      // below.
      if (m_tracks.size() > m_options.capacity)
        m_tracks.erase(m_tracks.begin(), m_tracks.end() - std::ptrdiff_t(m_options.capacity));
      // The sound language is read only when the file has a tracks section.
      m_audioLanguage = doc.value("audioLang", std::string()).substr(0, kMaxTrackIdBytes);
    }
  } catch (const std::exception& e) {
    m_tracks.clear();
    m_audioLanguage.clear();
    std::fprintf(stderr, "lanzhoubox-site: %s is no positions file (%s); starting without saved positions\n",
                 m_file.c_str(), e.what());
    return;
  }
  if (entries.size() > m_options.capacity)
    entries.erase(entries.begin(), entries.end() - std::ptrdiff_t(m_options.capacity));
  m_entries = std::move(entries);
}

// The caller holds m_mutex. The error is printed only when it differs from the last one, so a disk
// that keeps failing logs once rather than once per second.
void PlayPositionStore::Save() {
  json list = json::array();
  for (const auto& [key, saved] : m_entries)
    list.push_back({{"key", key}, {"position", saved.position}, {"duration", saved.duration}});
  json tracks = json::array();
  for (const auto& [key, t] : m_tracks) tracks.push_back({{"key", key}, {"subtitle", t.subtitle}, {"audio", t.audio}});
  const std::string text = json{{"version", 1},
                                {"positions", std::move(list)},
                                {"tracks", std::move(tracks)},
                                {"audioLang", m_audioLanguage}}
                               .dump(1) +
                           "\n";
  std::string error;
  const std::string before = m_writeError;
  m_writeError = m_options.write(m_file, text, &error) ? std::string() : (error.empty() ? "cannot write" : error);
  if (!m_writeError.empty() && m_writeError != before)
    std::fprintf(stderr, "lanzhoubox-site: playing positions not saved: %s\n", m_writeError.c_str());
  // A failed write is not tried again until the next change.
  m_dirty = false;
  m_written = true;
  m_lastWrite = std::chrono::steady_clock::now();
}

// An entry is returned only while the rules still say kKeep.
std::optional<PlayPositionStore::Saved> PlayPositionStore::ResumeAt(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == key; });
  if (it == m_entries.end() ||
      JudgePosition(it->second.position, it->second.duration, m_options.rules) != PositionVerdict::kKeep)
    return std::nullopt;
  return it->second;
}

PositionVerdict PlayPositionStore::Report(const std::string& key, double position, double duration) {
  const PositionVerdict verdict = JudgePosition(position, duration, m_options.rules);
  // Checked before taking the lock: an invalid report changes nothing and writes nothing.
  if (verdict == PositionVerdict::kInvalid || !UsableKey(key)) return PositionVerdict::kInvalid;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == key; });
  if (verdict == PositionVerdict::kClear) {
    if (it == m_entries.end()) return verdict;  // nothing kept, nothing to write
    m_entries.erase(it);
  } else {
    // Re-adding the entry at the back marks it as the most recently updated. Only one entry is
    // added, so dropping one from the front is enough to stay within capacity.
    if (it != m_entries.end()) m_entries.erase(it);
    m_entries.emplace_back(key, Saved{position, duration});
    if (m_entries.size() > m_options.capacity) m_entries.erase(m_entries.begin());
  }
  Changed();
  return verdict;
}

// With writeInterval 1000 ms, a write at t=0 and changes at t=300 and t=700 both go out in the
// writer's single write at t=1000. The first change since start is written at once.
void PlayPositionStore::Changed() {
  m_dirty = true;
  if (!m_written || std::chrono::steady_clock::now() >= m_lastWrite + m_options.writeInterval)
    Save();  // the first change in a while: written at once
  else
    m_wake.notify_all();  // the writer writes it when the interval is up
}

PlayPositionStore::Tracks PlayPositionStore::TracksOf(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_tracks.begin(), m_tracks.end(), [&](const auto& e) { return e.first == key; });
  return it == m_tracks.end() ? Tracks{} : it->second;
}

// Only what is set in chosen replaces the stored values: an empty subtitle or audio -1 keeps the
// old choice. The track list is trimmed apart from the positions, so clearing a position leaves
// its tracks.
bool PlayPositionStore::ChooseTracks(const std::string& key, const Tracks& chosen, const std::string& audioLanguage) {
  if (!UsableKey(key) || chosen.subtitle.size() > kMaxTrackIdBytes || audioLanguage.size() > kMaxTrackIdBytes)
    return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  Tracks t;
  auto it = std::find_if(m_tracks.begin(), m_tracks.end(), [&](const auto& e) { return e.first == key; });
  if (it != m_tracks.end()) {
    t = it->second;
    m_tracks.erase(it);
  }
  if (!chosen.subtitle.empty()) t.subtitle = chosen.subtitle;
  if (chosen.audio >= 0) t.audio = chosen.audio;
  m_tracks.emplace_back(key, t);
  if (m_tracks.size() > m_options.capacity) m_tracks.erase(m_tracks.begin());
  if (!audioLanguage.empty()) m_audioLanguage = audioLanguage;
  // The file is rewritten even when the choice equals what was stored.
  Changed();
  return true;
}

std::string PlayPositionStore::LastAudioLanguage() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_audioLanguage;
}

std::size_t PlayPositionStore::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

std::string PlayPositionStore::WriteError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_writeError;
}

// Each handler holds a shared_ptr to the store, so the store lives as long as the server keeps the
// handlers.
void RegisterPositionRoutes(http::Server& server, std::shared_ptr<PlayPositionStore> store) {
  server.Get("/play/position", [store](const http::Request& req, http::Response& res) {
    const std::string key = KeyOf(req, res);
    // KeyOf has already sent the 400.
    if (key.empty()) return;
    const auto saved = store->ResumeAt(key);
    // A missing or no-longer-resumable entry answers start 0, with no notice or duration.
    if (!saved) return SendJson(res, 200, {{"start", 0}});
    SendJson(res, 200,
             {{"start", saved->position},
              {"duration", saved->duration},
              {"notice", ResumeNotice(saved->position)}});
  });
  server.Post("/play/position", [store](const http::Request& req, http::Response& res) {
    const std::string key = KeyOf(req, res);
    if (key.empty()) return;
    // A missing parameter reads as "", which ParseNumber refuses, so it gets the same 400.
    double position = -1, duration = -1;
    if (!ParseNumber(req.get_param_value("position"), position) ||
        !ParseNumber(req.get_param_value("duration"), duration))
      return SendJson(res, 400, {{"error", "播放位置或视频时长不是数字"}});
    const PositionVerdict verdict = store->Report(key, position, duration);
    if (verdict == PositionVerdict::kInvalid) return SendJson(res, 400, {{"error", "播放位置或视频时长无效"}});
    // Only a write done during this request shows here; when the write waits for the writer
    // thread, this reports the previous write's result.
    const std::string error = store->WriteError();
    if (!error.empty()) return SendJson(res, 500, {{"error", "播放位置没能保存：" + error}});
    SendJson(res, 200, {{"kept", verdict == PositionVerdict::kKeep}});
  });
  server.Get("/play/tracks", [store](const http::Request& req, http::Response& res) {
    const std::string key = KeyOf(req, res);
    if (key.empty()) return;
    const PlayPositionStore::Tracks t = store->TracksOf(key);
    SendJson(res, 200, {{"subtitle", t.subtitle}, {"audio", t.audio}, {"audioLang", store->LastAudioLanguage()}});
  });
  server.Post("/play/tracks", [store](const http::Request& req, http::Response& res) {
    const std::string key = KeyOf(req, res);
    if (key.empty()) return;
    PlayPositionStore::Tracks t;
    t.subtitle = req.get_param_value("subtitle");
    const std::string audio = req.get_param_value("audio");
    if (!audio.empty()) {
      // At most four digits, so stoi cannot overflow and a negative index cannot be sent.
      if (audio.size() > 4 || audio.find_first_not_of("0123456789") != std::string::npos)
        return SendJson(res, 400, {{"error", "音轨编号无效"}});
      t.audio = std::stoi(audio);
    }
    // The key was already checked, so false here means the subtitle or lang text is over
    // kMaxTrackIdBytes.
    if (!store->ChooseTracks(key, t, req.get_param_value("lang")))
      return SendJson(res, 400, {{"error", "字幕或音轨的名字太长"}});
    const std::string error = store->WriteError();
    if (!error.empty()) return SendJson(res, 500, {{"error", "选择没能保存：" + error}});
    SendJson(res, 200, {{"kept", true}});
  });
}

}  // namespace lzsite
