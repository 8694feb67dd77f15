#pragma once
// The process-wide state of the box: one structure, created before any window
// and released by ReleaseGlobals after the message loop. Every entry exists
// for the whole run with its initial value; subsystems only change values.
//
// Texts are GBK bytes. Links and what is worked out from them are not kept
// here: the play dialog hands its request to the route that plays it.
#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "torrent/TorrentFileStore.h"
#include "torrent/TorrentInfo.h"
#include "update/DownloadProgress.h"
#include "web/GbkText.h"
#include "web/RegexHelper.h"

namespace lz {

class PageView;
class HtmlPage;

// A visible top-level window found by a window enumeration.
struct TopWindowInfo {
  quintptr handle = 0;
  Text title;
  Text className;
};

struct GlobalState {
  static constexpr int kPopupCloneSlots = 10000;

  GlobalState();
  ~GlobalState();
  GlobalState(const GlobalState&) = delete;
  GlobalState& operator=(const GlobalState&) = delete;

  // Window enumeration (page access).
  std::vector<TopWindowInfo> WindowList;

  // Base address of the rainbow player page, read from the site's bulletin at start.
  Text RainbowBaseAddress;

  // Skinned window toolkit: set once its initialisation has run.
  bool ToolkitInitialised = false;

  // Pop-up browser clones. PopupCloneCount never decreases; slot n (1-based)
  // holds the n-th clone, see PopupClone().
  std::int32_t PopupCloneCount = 0;
  std::vector<std::unique_ptr<PageView>> PopupClones;
  std::unique_ptr<PageView>& PopupClone(int n) { return PopupClones.at(size_t(n - 1)); }

  // Index of the BT playlist entry last chosen, as decimal text.
  Text SelectedBtEntry;
  // The torrent file last read (opened or dropped), replaced by every read,
  // also by one that failed; empty until a torrent is read.
  TorrentInfo CurrentTorrent;
  // Every torrent file read well this session, for playing its links with
  // the file's trackers, web seeds and metadata.
  TorrentFileStore TorrentFiles;

  // Skin engine: the module loaded from memory, the drawing hook and the
  // entry through which the undiverted drawing call is still reached.
  void* SkinEngineModule = nullptr;
  std::shared_ptr<void> TransparentBltHook;
  void* TransparentBltTrampoline = nullptr;

  // Update module.
  Text UpdateVersionText;
  Text UpdateCurrentBuild;
  Text UpdateNotesText;
  Text UpdateTitle;
  int UpdateAvailable = 0;

  // Document access of an HTML view and its element collections, attached on demand.
  std::shared_ptr<HtmlPage> PageAccess;

  // Update window: its controls and texts, owned by the update window code.
  std::shared_ptr<void> UpdateWindowState;

  // Update download: shared counters, the worker's two scratch integers and its thread.
  DownloadProgress Download;
  std::int64_t DownloadScratch1 = 0;
  std::int64_t DownloadScratch2 = 0;
  std::thread DownloadThread;

  // Matches of the last list page read by the video list picker.
  RegexHelper VideoListMatcher;
  std::int32_t VideoListRow = 0;

  // Path of the file last dropped on the main window.
  Text DroppedFile;
};

// Releases every text, list and object of the state (the torrent record
// first); afterwards the structure holds initial values again. Runs once
// when the process ends, after the message loop or on 关闭软件. A running
// download thread is waited for so that no thread outlives the counters.
void ReleaseGlobals(GlobalState& state);

}  // namespace lz
