/*
 * Builds the real window over services that point at the fixture's own recording members. Test
 * endpoints go into the environment before the window exists. `adjust` runs after the defaults are
 * filled in, so a test can replace any of them. Process ending and tray availability are hooked
 * only after construction.
 */
#include "support/MainWindowFixture.h"

#include <QApplication>
#include <QTimer>

#include "ui/ViewId.h"

namespace lz {

void UseTestEndpoints() {
  qputenv("LANZHOUBOX_SITEHOST", "http://site.test");
  qputenv("LANZHOUBOX_CLOUDPLAYHOST", "http://play.test");
  qputenv("LANZHOUBOX_PORTALHOST", "http://portal.test");
  qputenv("LANZHOUBOX_RAINBOWHOST", "http://rainbow.test");
  qputenv("LANZHOUBOX_CLOUDDISKHOST", "http://disk.test");
  qputenv("LANZHOUBOX_SHAREDISKHOST", "http://share.test");
}

MainWindowFixture::MainWindowFixture(std::function<void(MainWindowServices&)> adjust, bool stopMonitorTimer,
                                     bool finishStartup) {
  UseTestEndpoints();
  MainWindowServices s;
  s.clipboard = &clipboard;
  s.desktop = &desktop;
  s.history = &history;
  s.makeView = RecordingPageView::Factory(&views);
  s.attachSkin = [this](QWidget&) { ++skinAttached; };
  s.checkForUpdate = [this](MainWindow&) { ++updateChecks; };
  if (adjust) adjust(s);
  window = std::make_unique<MainWindow>(std::move(s));
  if (finishStartup) window->FinishStartup();
  if (stopMonitorTimer) window->时钟2()->stop();
  window->hooks().endProcess = [this](int code) { endCodes.push_back(code); };
  window->hooks().trayAvailable = [] { return true; };
}

MainWindowFixture::~MainWindowFixture() { window.reset(); }

RecordingPageView& MainWindowFixture::view(ViewId id) {
  // `int(id)` indexes this array. The view must have been created by the factory under that name,
  // or `views.at` throws std::out_of_range.
  static const char* names[] = {"互联网浏览器A", "互联网浏览器B", "网络电视", "QQ网络电视", "网络电视1"};
  return *views.at(QString::fromUtf8(names[int(id)]));
}

void MainWindowFixture::ClearRecords() {
  for (auto& [name, v] : views) v->calls.clear();
  clipboard.writes.clear();
  clipboard.reads = 0;
}

void MainWindowFixture::WhenDialogOpen(std::function<void()> action) {
  // Polls from the event loop until a modal widget is up, then acts inside it.
  auto* timer = new QTimer;
  timer->setInterval(5);
  // The timer is the connection's context, so the lambda goes away with the timer after
  // deleteLater; stopping first keeps `action` from running twice.
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
    if (!QApplication::activeModalWidget()) return;
    timer->stop();
    timer->deleteLater();
    action();
  });
  timer->start();
}

}  // namespace lz
