#pragma once
// Playing a link: the 播放 button opens PlayChoiceDialog; its "播 放" runs
// PlayLink, which takes the clipboard text into 地址, recognises its kind by
// prefix and length, and hands it to the place that plays it.
#include "playback/PlayRequest.h"

namespace lz {

class MainWindow;

void ConnectPlayDispatch(MainWindow& w);

// Click of 播放: monitor on, video list shown, BT playlist hidden, dialog.
void On播放Clicked(MainWindow& w);
// "播 放" in PlayChoiceDialog: plays the request's link by its kind. A
// request that is no link plays nothing and writes no history row.
void PlayLink(MainWindow& w, const PlayRequest& request);
// The same for what the dialog would offer now (clipboard, else 地址).
void PlayLink(MainWindow& w);
// Shows CloudPlayHost "/index.php?u=" + link in 互联网浏览器A.
void OpenCloudPlay(MainWindow& w, const Text& link);
// Appends (title, link) to the history.
void AppendHistory(MainWindow& w, const Text& title, const Text& link);

}  // namespace lz
