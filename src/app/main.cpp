// Program entry: reads the command line, hands a link to a box already
// running, starts the box's own site, creates the process-wide state and
// the real adapters, shows MainWindow, runs the message loop and releases
// the state.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/GlobalState.h"
#include "app/QtTranslations.h"
#include "app/SkinEngine.h"
#include "platform/LibtorrentReader.h"
#include "platform/QtClipboard.h"
#include "platform/QtDesktop.h"
#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "platform/SingleInstance.h"
#include "platform/SiteLauncher.h"
#include "platform/SqliteHistoryStore.h"
#include "playback/gui/DesktopOpen.h"
#include "torrent/gui/TorrentHandlers.h"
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
  // The command line first: --help, --version and a second start need no GUI.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const lz::CommandLine command = lz::ParseCommandLine(arguments);
  if (command.action != lz::CommandLine::Action::Run) {
    std::fputs(command.output.toLocal8Bit().constData(), stdout);
    return 0;
  }
  const QString argument = lz::NormaliseArgument(command.argument);
  const QString instanceSocket = lz::InstanceSocketPath();
  if (lz::ForwardToRunningInstance(instanceSocket, argument)) return 0;

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lanzhoubox"));
  // Hidden in the tray is still running; closing MainWindow ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  lz::InstanceServer instances;
  // Another box may have come up meanwhile: then it gets the argument.
  if (!instances.Listen(instanceSocket) && lz::ForwardToRunningInstance(instanceSocket, argument)) return 0;
  // The site starts while the window is being built.
  lz::SiteLauncher site;
  site.Start(QCoreApplication::applicationDirPath());
  lz::InstallQtChineseTranslations(app);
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
  lz::LibtorrentReader torrents;

  // The window's first pages and the update check read the site.
  site.WaitUntilReady();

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
    window.showMaximized();
    if (const QString failure = site.FailureText(); !failure.isEmpty()) {
      QTimer::singleShot(0, &window, [&window, &desktop, failure] {
        desktop.MessageBox(&window, failure, QString(), lz::Desktop::Icon::Warning, lz::Desktop::Buttons::Ok);
      });
    }
    // Links and files from the command line and from later starts, each
    // once the event that brought it has been handled.
    auto open = [&window, &torrents](const QString& link) {
      QTimer::singleShot(0, &window, [&window, &torrents, link] { lz::OpenFromDesktop(window, torrents, link); });
    };
    instances.SetHandler(open);
    if (!argument.isEmpty()) open(argument);
    code = app.exec();
    instances.SetHandler({});
    lz::ReleaseGlobals(state);
  }
  return code;
}
