#pragma once
// Buttons that move between pages without a link of their own: home, the
// outside search tool and the watch history.
#include <QString>

namespace lz {

class MainWindow;

// What 电影搜索 says when the search tool at `path` does not start.
QString SearchToolMissingText(const QString& path);

void ConnectNavigationButtons(MainWindow& w);

void On返回首页Clicked(MainWindow& w);
void On电影搜索Clicked(MainWindow& w);
void On播放列表按钮Clicked(MainWindow& w);

}  // namespace lz
