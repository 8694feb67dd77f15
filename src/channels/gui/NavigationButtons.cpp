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

void On电影搜索Clicked(MainWindow& w) {
  // The search tool opens its own window; ours must not stay above it.
  w.SetTopMost(false);
  w.置顶()->setText(QStringLiteral("置顶关"));
  w.desktop().StartProgram(w.desktop().ProgramDirectory() + QStringLiteral("/ssyq.dll"));
  w.View(ViewId::网络电视1).SetAddress(EndpointBase(Endpoint::CloudDiskHost));
  w.View(ViewId::网络电视1).Hide();
}

void On播放列表按钮Clicked(MainWindow& w) {
  if (w.hooks().openHistoryWindow) w.hooks().openHistoryWindow();
  w.View(ViewId::网络电视1).SetAddress(EndpointBase(Endpoint::CloudDiskHost));
  w.View(ViewId::网络电视1).Hide();
}

}  // namespace lz
