#pragma once
// The real MainWindow form over recording page views, a scripted clipboard
// and desktop and an in-memory history. The monitor timer is stopped so that
// tests drive its ticks; the process is never ended (endCodes records it).
#include <map>
#include <memory>
#include <vector>

#include "support/MemoryHistoryStore.h"
#include "support/QtPrinters.h"
#include "support/RecordingPageView.h"
#include "support/ScriptedClipboard.h"
#include "support/ScriptedDesktop.h"
#include "ui/MainWindow.h"

namespace lz {

// Points the endpoints at fixed test hosts: http://site.test (SiteHost),
// play.test, portal.test, rainbow.test, disk.test (CloudDiskHost), share.test.
void UseTestEndpoints();

struct MainWindowFixture {
  // Unless `finishStartup` is false, the start-up steps that wait for the
  // window's first frame run at once.
  explicit MainWindowFixture(std::function<void(MainWindowServices&)> adjust = {}, bool stopMonitorTimer = true,
                             bool finishStartup = true);
  ~MainWindowFixture();

  RecordingPageView& view(ViewId id);
  // Clears the recorded calls of every view and of the clipboard.
  void ClearRecords();
  // Runs `action` once the next modal dialog is showing (from inside its loop).
  static void WhenDialogOpen(std::function<void()> action);

  ScriptedClipboard clipboard;
  ScriptedDesktop desktop;
  MemoryHistoryStore history;
  std::map<QString, RecordingPageView*> views;
  int skinAttached = 0;
  int updateChecks = 0;
  std::vector<int> endCodes;
  std::unique_ptr<MainWindow> window;
};

}  // namespace lz
