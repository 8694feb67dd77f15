#pragma once
// Where a video stopped, so that playing it again continues there.
//
// The cloud-play page reports the playing position and the duration of what
// it plays (every few seconds while playing, on pause, and when the page
// goes away) and asks where to start when it opens a video. The rules of
// what is worth resuming live here; the page only reports and asks.
//
// Positions are kept per torrent file (info hash + file index) or per
// address, in a small JSON file of the site's own under the user's data
// folder: the browser's own storage does not outlive a restart of the box.
// The file holds the newest `capacity` entries, each with a key of a few
// hundred bytes at most (a long address is kept as its SHA-256). It is
// replaced whole (written to a temporary file beside it, then renamed over
// it), so a crash leaves the old file or the new one, never half of one, and
// at most once a second: changes in between are written together when the
// second is up, and what is left when the site stops.
//
//   GET  /play/position?t=<info hash>&f=<file index>   or  ?u=<address>
//     -> {"start": seconds (0: from the beginning), "notice": "从 03:20 继续播放"}
//   POST /play/position?t=...&f=...|u=...&position=<s>&duration=<s>
//     -> {"kept": true|false}   (false: the entry was cleared)
//   GET  /play/tracks?t=...&f=...|u=...
//     -> {"subtitle": "<track id>" | "off" | "" (never chosen), "audio": <stream index> | -1,
//         "audioLang": "<language of the last sound track chosen for any video>"}
//   POST /play/tracks?t=...&f=...|u=...[&subtitle=<id>|off][&audio=<n>&lang=<tag>]
//     -> {"kept": true}   the subtitle track and sound track chosen for the video
//        (each kept until chosen again; a track choice outlives its position)
// An address over 8 KB is refused (400).
// Both sit under /play/, which the request guard keeps to the site's own pages.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Http.h"

namespace lzsite {

struct ResumeRules {
  double minDuration = 300;  // shorter videos always start from the beginning
  double minFraction = 0.05;  // below this share of the video: from the beginning
  double maxFraction = 0.90;  // past this share the video counts as watched
  double minLeft = 30;        // as does one with less than this many seconds left
};

enum class PositionVerdict {
  kInvalid,  // not a position (negative, not a number, no duration)
  kKeep,     // playing it again continues here
  kClear,    // playing it again starts from the beginning
};

// What a reported position means for the next time the video is played.
PositionVerdict JudgePosition(double position, double duration, const ResumeRules& rules = {});

// "mm:ss", or "h:mm:ss" from one hour on (seconds rounded down).
std::string ClockText(double seconds);
// "从 12:34 继续播放".
std::string ResumeNotice(double seconds);

// The store's keys: a torrent's file ("t:" hash in lower case "/" index), or
// an address: trimmed, without its #fragment, its scheme and host in lower
// case ("u:" address); one longer than kMaxPlainAddressBytes as
// "u:sha256:" and the SHA-256 of it in hex. "" (no key: the request is
// refused) for an empty address or one longer than kMaxAddressBytes.
constexpr std::size_t kMaxPlainAddressBytes = 512;
constexpr std::size_t kMaxAddressBytes = 8192;
std::string TorrentPositionKey(std::string hash, int file);
std::string AddressPositionKey(const std::string& address);

// $XDG_DATA_HOME/lanzhoubox, else ~/.local/share/lanzhoubox: the folder the
// box keeps its own data in.
std::filesystem::path DefaultDataDir();

struct PositionStoreOptions {
  std::size_t capacity = 1000;  // entries kept: the least recently updated go first
  ResumeRules rules;
  // Writes of the file are at least this far apart.
  std::chrono::milliseconds writeInterval{1000};
  // Puts `text` in place as the file; false with `error` set when it could
  // not. Default: a temporary file beside it, renamed over it.
  std::function<bool(const std::filesystem::path& file, const std::string& text, std::string* error)> write;
};

class PlayPositionStore {
 public:
  struct Saved {
    double position = 0;
    double duration = 0;
  };
  // The tracks a user chose for one video.
  struct Tracks {
    std::string subtitle;  // a subtitle track's id, "off", or "" when never chosen
    int audio = -1;        // a sound track's stream index, -1 when never chosen
  };

  // Reads `file` when it exists; one that cannot be read as a positions file
  // counts as empty (and is replaced by the next change). Keys of older files
  // are read as today's keys of the same addresses.
  explicit PlayPositionStore(std::filesystem::path file, std::size_t capacity = 1000, ResumeRules rules = {});
  PlayPositionStore(std::filesystem::path file, PositionStoreOptions options);
  // Writes what is not written yet.
  ~PlayPositionStore();
  PlayPositionStore(const PlayPositionStore&) = delete;
  PlayPositionStore& operator=(const PlayPositionStore&) = delete;

  // Where playing `key` should start: its saved position when the rules
  // still say to resume there.
  std::optional<Saved> ResumeAt(const std::string& key) const;
  // A position the page reports: kept or cleared as the rules say. When
  // anything changed the file is written: at once when the last write is a
  // write interval old, else when it will be.
  PositionVerdict Report(const std::string& key, double position, double duration);
  // The tracks chosen for `key` (empty ones when never chosen).
  Tracks TracksOf(const std::string& key) const;
  // Keeps what is set in `chosen` (a non-empty subtitle, an audio >= 0) for
  // `key`; `audioLanguage`, when not empty, becomes the last sound language.
  bool ChooseTracks(const std::string& key, const Tracks& chosen, const std::string& audioLanguage);
  // The language of the last sound track chosen for any video ("" none).
  std::string LastAudioLanguage() const;
  // Writes the changes not written yet now (the site calls it as it stops).
  void Flush();

  std::size_t Size() const;
  const std::filesystem::path& File() const { return m_file; }
  // The last write failure ("" when the last write went through).
  std::string WriteError() const;

 private:
  void Load();
  void Save();  // with m_mutex held
  void Changed();  // with m_mutex held: written now or by the writer
  void WriteLater();  // the thread that writes changes once their interval is up

  const std::filesystem::path m_file;
  PositionStoreOptions m_options;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  // Oldest first: an updated entry moves to the back, the front goes first.
  std::vector<std::pair<std::string, Saved>> m_entries;
  std::vector<std::pair<std::string, Tracks>> m_tracks;  // oldest first, as m_entries
  std::string m_audioLanguage;
  std::string m_writeError;
  bool m_dirty = false, m_stop = false;
  std::chrono::steady_clock::time_point m_lastWrite{};
  bool m_written = false;  // m_lastWrite means something
  std::thread m_writer;
};

void RegisterPositionRoutes(http::Server& server, std::shared_ptr<PlayPositionStore> store);

}  // namespace lzsite
