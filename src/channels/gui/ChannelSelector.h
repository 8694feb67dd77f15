#pragma once
// 组合框2: the built-in channels. Choosing an item opens its page in one of
// MainWindow's page views and sets the others so that only that one shows.
#include "web/GbkText.h"

namespace lz {

class MainWindow;

// The two keys the random channel picks from.
inline constexpr const char* kRandomKeys[2] = {"rand_url", "rand_bt"};

// Item selected in 组合框2.
void On组合框2Selected(MainWindow& w);
// 网络电视 over the whole window, starting `top` pixels down (negative: above).
void PlaceChannelViewFullSize(MainWindow& w, int top);

}  // namespace lz
