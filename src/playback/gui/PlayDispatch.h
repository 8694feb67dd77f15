#pragma once
// Playing a link: the 播放 button opens PlayChoiceDialog; its "播 放" runs
// PlayLink, which takes the clipboard text into 地址, recognises its kind by
// prefix and length, and hands it to the place that plays it.
#include <QString>

namespace lz {

class MainWindow;

void ConnectPlayDispatch(MainWindow& w);

// Click of 播放: monitor on, video list shown, BT playlist hidden, dialog.
void On播放Clicked(MainWindow& w);
// "播 放" in PlayChoiceDialog.
void PlayLink(MainWindow& w);
// Shows CloudPlayHost "/index.php?u=" + the text of 地址 in 互联网浏览器A.
// A link too long for the site is not loaded: the user is told why (in a
// message box) and the result is false, so that nothing is recorded.
bool OpenCloudPlay(MainWindow& w);
// What the user is told about a link of `characters` characters that is
// too long to play.
QString LinkTooLongText(int characters);
// PlayTitle := the last "/"-separated member of the text of 地址.
void TitleFromPath(MainWindow& w);
// Appends (PlayTitle, text of 地址) to the history.
void AppendHistory(MainWindow& w);

}  // namespace lz
