#pragma once
// Buttons that move between pages without a link of their own: home, the
// outside search tool and the watch history.
namespace lz {

class MainWindow;

void ConnectNavigationButtons(MainWindow& w);

void On返回首页Clicked(MainWindow& w);
void On电影搜索Clicked(MainWindow& w);
void On播放列表按钮Clicked(MainWindow& w);

}  // namespace lz
