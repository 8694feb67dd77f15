// Program entry: creates the process-wide state and the real adapters,
// shows MainWindow, runs the message loop and releases the state.
#include <QApplication>

#include "app/GlobalState.h"
#include "app/SkinEngine.h"
#include "app/StopSignals.h"
#include "platform/LibtorrentReader.h"
#include "platform/QtClipboard.h"
#include "platform/QtDesktop.h"
#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "platform/SqliteHistoryStore.h"
#include "torrent/gui/TorrentHandlers.h"
#include "ui/MainWindow.h"
#include "web/HtmlPage.h"

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lanzhoubox"));
  // Hidden in the tray is still running; closing MainWindow ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  lz::EndOnStopSignals();

  lz::GlobalState state;
  // The document access of the HTML views, empty until a page is attached.
  state.PageAccess = std::make_shared<lz::HtmlPage>(std::make_shared<lz::QtDocumentAccess>());
  // The skin engine from the program's own image; without it the windows
  // keep the plain look.
  lz::LoadSkinEngine();
  state.SkinEngineModule = lz::SkinEngineModule();
  lz::QtClipboard clipboard;
  lz::QtDesktop desktop;
  lz::SqliteHistoryStore history;
  lz::LibtorrentReader torrents;

  int code = 0;
  {
    lz::MainWindowServices services;
    services.state = &state;
    services.clipboard = &clipboard;
    services.desktop = &desktop;
    services.history = &history;
    services.makeView = lz::QtPageView::Factory();
    lz::MainWindow window(std::move(services));
    lz::ConnectTorrentHandlers(window, torrents);
    // A stop signal during the window's creation (an update dialog was
    // open) ends the program here.
    if (!lz::StopRequested()) {
      window.showMaximized();
      code = app.exec();
    }
    lz::ReleaseGlobals(state);
  }
  return code;
}
