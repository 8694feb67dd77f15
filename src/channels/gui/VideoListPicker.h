#pragma once
// 组合框3: the videos of the list page shown in 网络电视 as numbered items;
// choosing one opens its player page.
#include "web/GbkText.h"
#include "web/RegexHelper.h"

class QComboBox;

namespace lz {

class MainWindow;
class PageFetcher;

// How long a fill waits for the list page; what 组合框3 shows while it
// waits and when no row came.
inline constexpr int kVideoListWaitSeconds = 10;
QString VideoListWaitText();
QString VideoListEmptyText();

// The row pattern of a list page (three cells joined by CR LF).
Text VideoListRowPattern();

// The steps of a fill: fetch `address` through `pages`, match its rows into
// `matcher`, and make `list` hold one item per row.
void FillVideoListItems(PageFetcher& pages, const Text& address, RegexHelper& matcher, QComboBox* list);

// The picker keeps the rows of the page it last read: an item chosen later
// opens the row it was made from.
class VideoListPicker {
 public:
  // 组合框3 got the focus: re-read the page of 网络电视 and refill the items.
  void Fill(MainWindow& w);
  // Item `index` (from 0) selected: open that video.
  void Open(MainWindow& w, int index);

 private:
  RegexHelper m_rows;
};

}  // namespace lz
