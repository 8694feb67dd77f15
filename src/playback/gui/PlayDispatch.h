#pragma once
// Playing a link: the 播放 button opens PlayChoiceDialog; its "播 放" runs
// PlayLink with the dialog's request, which puts the link into 地址 and
// hands it, by its kind, to the place that plays it.
#include <QString>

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
// A link too long for the site is not loaded: the user is told why (in a
// message box) and the result is false, so that nothing is recorded.
bool OpenCloudPlay(MainWindow& w, const Text& link);
// What the user is told about a link of `characters` characters that is
// too long to play.
QString LinkTooLongText(int characters);
// What the user is told when 播放 finds typed text that is no link.
QString NotALinkText(const QString& text);
// Appends (title, link) to the history.
void AppendHistory(MainWindow& w, const Text& title, const Text& link);

}  // namespace lz
