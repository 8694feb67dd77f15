#pragma once
// Playing a link: the 播放 button opens PlayChoiceDialog; its "播 放" runs
// PlayLink, which takes the clipboard text into 地址, recognises its kind by
// prefix and length, and hands it to the place that plays it.
namespace lz {

class MainWindow;

void ConnectPlayDispatch(MainWindow& w);

// Click of 播放: monitor on, video list shown, BT playlist hidden, dialog.
void On播放Clicked(MainWindow& w);
// "播 放" in PlayChoiceDialog.
void PlayLink(MainWindow& w);
// Shows CloudPlayHost "/index.php?u=" + the text of 地址 in 互联网浏览器A.
void OpenCloudPlay(MainWindow& w);
// PlayTitle := the last "/"-separated member of the text of 地址.
void TitleFromPath(MainWindow& w);
// Appends (PlayTitle, text of 地址) to the history.
void AppendHistory(MainWindow& w);

}  // namespace lz
