/*
 * Creates the process-wide state with all popup clone slots allocated and resets it in
 * ReleaseGlobals, which the destructor also runs. Running it twice is harmless, since the second
 * run finds empty slots and a thread that cannot be joined.
 */
#include "app/GlobalState.h"

#include "ui/PageView.h"

namespace lz {

// The 10000 slots start empty, so PopupClone(n) is valid for n from 1 to 10000.
GlobalState::GlobalState() : PopupClones(kPopupCloneSlots) {}

GlobalState::~GlobalState() { ReleaseGlobals(*this); }

void ReleaseGlobals(GlobalState& s) {
  s.CurrentTorrent = TorrentInfo{};
  // Skipped when no thread was started or it was already joined.
  if (s.DownloadThread.joinable()) s.DownloadThread.join();

  s.WindowList.clear();
  for (Text* t : {&s.RainbowBaseAddress,
                  &s.SelectedBtEntry,
                  &s.UpdateVersionText,
                  &s.UpdateCurrentBuild,
                  &s.UpdateNotesText,
                  &s.UpdateTitle,
                  &s.DroppedFile}) {
    Text().swap(*t);
  }
  s.UpdateAvailable = 0;

  // Clones go before the count is cleared; destroying one already destroyed has no effect.
  for (auto& clone : s.PopupClones) {
    if (clone) clone->Destroy();
    clone.reset();
  }
  s.PopupCloneCount = 0;

  s.PageAccess.reset();
  s.UpdateWindowState.reset();
  s.TransparentBltHook.reset();
  s.TransparentBltTrampoline = nullptr;
  s.SkinEngineModule = nullptr;

  s.Download.total = 0;
  s.Download.received = 0;
  s.Download.elapsed = 0;
  s.Download.reserved = 0;
  s.DownloadScratch1 = 0;
  s.DownloadScratch2 = 0;

  s.VideoListMatcher = RegexHelper();
  s.VideoListRow = 0;
  s.ToolkitInitialised = false;
}

}  // namespace lz
