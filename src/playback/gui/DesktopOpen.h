#pragma once
// A link or file handed to the box from the desktop: on its command line,
// by a second start of the box, or by a web browser through the desktop
// entry (magnet links, .torrent files).
#include <QString>

namespace lz {

class MainWindow;
class TorrentReader;

// Brings the window to the front, then opens `argument` as the user would:
// an existing file as if chosen with the BT button, anything else as a link
// copied to the clipboard, offered in the play-choice dialog. Returns when
// the dialog has closed. An empty argument only brings the window up.
void OpenFromDesktop(MainWindow& w, TorrentReader& reader, const QString& argument);

// The message for a .torrent file that does not exist.
QString MissingTorrentText(const QString& path);

}  // namespace lz
