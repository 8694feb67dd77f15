#pragma once
// 随机: a random video from the random-page service, offered for playing.
#include <QString>

#include "web/GbkText.h"

namespace lz {

class MainWindow;

// The text input that carries the link on the random page.
inline constexpr const char* kRandomLinkPattern = "<input type=\"text\" name=\"u\" size=\"70\" value=\"(.*?)\">";

// How long 随机 waits for the service before it says that none came.
inline constexpr int kRandomWaitSeconds = 10;
// What 地址 shows while 随机 waits, and what the user is told when no link
// came (`answered`: the service answered without one).
QString RandomWaitText();
QString RandomFailedText(bool answered);

void On随机Clicked(MainWindow& w);

}  // namespace lz
