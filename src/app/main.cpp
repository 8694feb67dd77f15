// Program entry: creates the process-wide state and the real adapters,
// shows MainWindow, runs the message loop and releases the state.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "app/GlobalState.h"
#include "app/SkinEngine.h"
#include "platform/QtClipboard.h"
#include "platform/QtDesktop.h"
#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "platform/SqliteHistoryStore.h"
#include "ui/MainWindow.h"
#include "web/HtmlPage.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminate(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT (session end, Ctrl+C) end the message loop like
// closing the window, so the state is released the usual way.
void QuitOnTerminate() {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
    QCoreApplication::exit(0);
  });
  struct sigaction sa = {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lanzhoubox"));
  // Hidden in the tray is still running; closing MainWindow ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  QuitOnTerminate();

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
