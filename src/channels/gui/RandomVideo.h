#pragma once
// 随机: a random video from the random-page service, offered for playing.
#include "web/GbkText.h"

namespace lz {

class MainWindow;

// The text input that carries the link on the random page.
inline constexpr const char* kRandomLinkPattern = "<input type=\"text\" name=\"u\" size=\"70\" value=\"(.*?)\">";

void On随机Clicked(MainWindow& w);

}  // namespace lz
