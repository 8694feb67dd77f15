#pragma once
// The torrent roads of the main window: the BT button with its file dialog,
// files dropped on the window, and the BT playlist 组合框1.
#include <QString>

namespace lz {

class MainWindow;
class TorrentReader;

// Wires BT, 组合框1 and the window's file-dropped hook. The reader must
// outlive the window.
void ConnectTorrentHandlers(MainWindow& w, TorrentReader& reader);

// BT clicked: choose a file, read it, offer its magnet link for playing,
// then list its files.
void OnBTClicked(MainWindow& w, TorrentReader& reader);
// The BT button's road for a file already chosen (also a file handed to the
// box on its command line): read it, offer its magnet link for playing,
// then list its files; an error box when it is no torrent.
void OpenTorrentFile(MainWindow& w, TorrentReader& reader, const QString& path);
// A file dropped on the window: read it, put its magnet link into 地址 and
// on the clipboard, list its files; no dialog.
void OnFileDropped(MainWindow& w, TorrentReader& reader, const QString& path);
// Item `item` (from 0) of 组合框1 chosen: play that file of the torrent.
void On组合框1Chosen(MainWindow& w, int item);

// Texts of the torrent roads.
QString TorrentFileFilter();    // "种子文件(*.torrent)|*.torrent"
QString InvalidTorrentText();   // the error box's text
QString InvalidTorrentTitle();  // "错误！"

}  // namespace lz
