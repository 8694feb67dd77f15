#pragma once
// 组合框3: the videos of the list page shown in 网络电视 as numbered items;
// choosing one opens its player page.
#include "web/GbkText.h"

class QComboBox;

namespace lz {

class MainWindow;
class RegexHelper;

// The row pattern of a list page (three cells joined by CR LF).
Text VideoListRowPattern();

// 组合框3 got the focus: re-read the page of 网络电视 and refill the items.
void FillVideoList(MainWindow& w);
// The steps of a fill: fetch `address`, match its rows into `matcher`, and
// make `list` hold one item per row; `row` ends as the row count + 1.
void FillVideoListItems(const Text& address, RegexHelper& matcher, int& row, QComboBox* list);
// Item `index` (from 0) selected: open that video.
void OpenVideoListItem(MainWindow& w, int index);

}  // namespace lz
