// Program entry: creates the process-wide state and the real adapters,
// shows MainWindow, runs the message loop and releases the state.
#include <QApplication>

#include "app/GlobalState.h"
#include "history/MemoryHistoryStore.h"
#include "platform/QtClipboard.h"
#include "platform/QtDesktop.h"
#include "platform/QtPageView.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lanzhoubox"));
  QApplication::setApplicationDisplayName(QStringLiteral("澜舟影视盒"));
  // Hidden in the tray is still running.
  QApplication::setQuitOnLastWindowClosed(false);

  lz::GlobalState state;
  lz::QtClipboard clipboard;
  lz::QtDesktop desktop;
  lz::MemoryHistoryStore history;

  int code = 0;
  {
    lz::MainWindowServices services;
    services.state = &state;
    services.clipboard = &clipboard;
    services.desktop = &desktop;
    services.history = &history;
    services.makeView = lz::QtPageView::Factory();
    lz::MainWindow window(std::move(services));
    window.showMaximized();
    code = app.exec();
    lz::ReleaseGlobals(state);
  }
  return code;
}
