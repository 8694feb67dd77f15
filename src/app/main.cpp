// Program entry: reads the command line, hands a link to a box already
// running, starts the box's own site, creates the real adapters, shows
// MainWindow and runs the message loop. What the window's subsystems keep
// goes with the window when the loop has ended.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/QtTranslations.h"
#include "app/RootSandbox.h"
#include "app/SkinEngine.h"
#include "app/StopSignals.h"
#include "platform/LibtorrentReader.h"
#include "platform/QtClipboard.h"
#include "platform/QtDesktop.h"
#include "platform/QtDocumentAccess.h"
#include "platform/QtPageView.h"
#include "platform/SingleInstance.h"
#include "platform/SiteLauncher.h"
#include "platform/SqliteHistoryStore.h"
#include "platform/TorrentHandOver.h"
#include "playback/gui/DesktopOpen.h"
#include "torrent/gui/TorrentHandlers.h"
#include "ui/MainWindow.h"
#include "web/HtmlPage.h"
#include "web/PageFetcher.h"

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

  // As root the browser engine starts only without its sandbox.
  const lz::SandboxForRoot sandbox = lz::SwitchOffBrowserSandboxForRoot(geteuid());
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lanzhoubox"));
  // Hidden in the tray is still running; closing MainWindow ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  lz::InstanceServer instances;
  // Another box may have come up meanwhile: then it gets the argument.
  if (!instances.Listen(instanceSocket) && lz::ForwardToRunningInstance(instanceSocket, argument)) return 0;
  // The site starts now and comes up while the window is being built.
  lz::SiteLauncher site;
  site.Start(QCoreApplication::applicationDirPath());
  lz::InstallQtChineseTranslations(app);
  lz::EndOnStopSignals();

  // The skin engine from the program's own image; without it the windows
  // keep the plain look.
  lz::LoadSkinEngine();
  lz::QtClipboard clipboard;
  lz::QtDesktop desktop;
  lz::SqliteHistoryStore history;
  lz::LibtorrentReader torrents;
  lz::NetworkPageFetcher pages;

  int code = 0;
  {
    lz::MainWindowServices services;
    services.clipboard = &clipboard;
    services.desktop = &desktop;
    services.history = &history;
    services.pages = &pages;
    services.makeView = lz::QtPageView::Factory();
    // The document access of the portal page's view, empty until a page is attached.
    services.portalDocument = std::make_shared<lz::HtmlPage>(std::make_shared<lz::QtDocumentAccess>());
    // The window's pages and the update check read the site, which comes
    // up while the window is being built.
    services.waitForSite = [&site] { site.WaitUntilReady(); };
    lz::MainWindow window(std::move(services));
    lz::ConnectTorrentHandlers(window, torrents);
    window.hooks().sendTorrentFile = [&window](const lz::Text& base, std::shared_ptr<const std::string> torrent,
                                               std::function<void()> done) {
      lz::HandTorrentToService(&window, base, std::move(torrent), std::move(done));
    };
    // A stop signal during the window's creation (an update dialog was
    // open) ends the program here.
    if (!lz::StopRequested()) {
      window.showMaximized();
      if (sandbox == lz::SandboxForRoot::SwitchedOff) {
        QTimer::singleShot(0, &window, [&window, &desktop] {
          desktop.MessageBox(&window, lz::RootSandboxWarningText(), QString(), lz::Desktop::Icon::Warning,
                             lz::Desktop::Buttons::Ok);
        });
      }
      if (const QString failure = site.FailureText(); !failure.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, &desktop, failure] {
          desktop.MessageBox(&window, failure, QString(), lz::Desktop::Icon::Warning, lz::Desktop::Buttons::Ok);
        });
      }
      // The site the box started is started again whenever it ends; pages
      // of it that failed meanwhile load again once it is back.
      lz::SiteLauncher::KeepAliveEvents siteEvents;
      siteEvents.back = [](const QString& oldBase, const QString& newBase) {
        lz::QtPageView::ReloadFailedSitePages(oldBase, newBase);
      };
      siteEvents.tell = [&window, &desktop](const QString& text) {
        QTimer::singleShot(0, &window, [&window, &desktop, text] {
          desktop.MessageBox(&window, text, QString(), lz::Desktop::Icon::Warning, lz::Desktop::Buttons::Ok);
        });
      };
      site.KeepAlive(std::move(siteEvents));
      // Links and files from the command line and from later starts, each
      // once the event that brought it has been handled.
      auto open = [&window, &torrents](const QString& link) {
        QTimer::singleShot(0, &window, [&window, &torrents, link] { lz::OpenFromDesktop(window, torrents, link); });
      };
      instances.SetHandler(open);
      if (!argument.isEmpty()) open(argument);
      code = app.exec();
      instances.SetHandler({});
    }
  }
  return code;
}
