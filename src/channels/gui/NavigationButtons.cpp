/*
 * Wires the home, search and playlist buttons of MainWindow to their handlers, which act only
 * through MainWindow's views, desktop and hooks. The search and playlist handlers both end by
 * pointing 网络电视1 at the cloud-disk host and hiding it, whether or not the tool or the history
 * window opened.
 */
#include "channels/gui/NavigationButtons.h"

#include <QPushButton>

#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"

namespace lz {

void ConnectNavigationButtons(MainWindow& w) {
  QObject::connect(w.返回首页(), &QPushButton::clicked, &w, [&w] { On返回首页Clicked(w); });
  QObject::connect(w.电影搜索(), &QPushButton::clicked, &w, [&w] { On电影搜索Clicked(w); });
  QObject::connect(w.播放列表按钮(), &QPushButton::clicked, &w, [&w] { On播放列表按钮Clicked(w); });
}

void On返回首页Clicked(MainWindow& w) {
  w.ViewReset();
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost) + "/");
  w.ShowBrowser();
}

QString SearchToolMissingText(const QString& path) {
  return QStringLiteral(
             "电影搜索要用到外部搜索程序，但没能启动它：\n%1\n\n"
             "本机上没有这个程序。可以在首页的频道里找影视，或把下载链接复制到地址栏后点“播放”。")
      .arg(path);
}

void On电影搜索Clicked(MainWindow& w) {
  // The search tool opens its own window; ours must not stay above it.
  w.SetTopMost(false);
  // Keeps the 置顶 button's label in step with the top-most state just cleared.
  w.置顶()->setText(QStringLiteral("置顶关"));
  const QString tool = w.desktop().ProgramDirectory() + QStringLiteral("/ssyq.dll");
  if (!w.desktop().StartProgram(tool)) {
    w.desktop().MessageBox(&w, SearchToolMissingText(tool), QString(), Desktop::Icon::Information,
                           Desktop::Buttons::Ok);
  }
  w.View(ViewId::网络电视1).SetAddress(EndpointBase(Endpoint::CloudDiskHost));
  w.View(ViewId::网络电视1).Hide();
}

void On播放列表按钮Clicked(MainWindow& w) {
  // The hook is optional; without one the click still resets 网络电视1.
  if (w.hooks().openHistoryWindow) w.hooks().openHistoryWindow();
  w.View(ViewId::网络电视1).SetAddress(EndpointBase(Endpoint::CloudDiskHost));
  w.View(ViewId::网络电视1).Hide();
}

}  // namespace lz
