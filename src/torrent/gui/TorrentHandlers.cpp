#include "torrent/gui/TorrentHandlers.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "torrent/TorrentLinks.h"
#include "torrent/TorrentReader.h"
#include "torrent/TorrentSession.h"
#include "ui/Clipboard.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"

namespace lz {
namespace {

// Each playlist item carries the torrent it was listed from, so that it
// still names its file after a later read fails (see BtLinkForItem).
constexpr int kFileIndexRole = Qt::UserRole;
constexpr int kInfoHashRole = Qt::UserRole + 1;

void ShowInvalidTorrent(MainWindow& w) {
  w.desktop().MessageBox(&w, InvalidTorrentText(), InvalidTorrentTitle(), Desktop::Icon::Error, Desktop::Buttons::Ok);
}

// Reads the file into the session's current torrent, the record of the last
// read, good or bad. True when it is a torrent that can be played.
bool ReadIntoCurrentTorrent(MainWindow& w, TorrentReader& reader, const QString& path) {
  TorrentSession& session = w.torrents();
  std::string contents;
  session.current = reader.ReadTorrentFile(path, &contents);
  if (!session.current.IsValid()) return false;
  OrderForPlay(session.current);
  session.files.Put(session.current.infoHash, std::move(contents));
  return true;
}

void OfferMagnetLink(MainWindow& w) {
  const Text link = MagnetLink(w.torrents().current);
  w.SetAddressText(link);
  w.clipboard().WriteText(link);
}

// Replaces the playlist's items by the files of the current torrent. The box's
// own text (its caption) stays as it was: filling it selects nothing.
void FillPlaylist(MainWindow& w) {
  QComboBox* box = w.组合框1();
  const QString caption = box->currentText();
  const TorrentInfo& t = w.torrents().current;
  const std::vector<Text> items = PlaylistItems(t);
  const QString hash = QString::fromLatin1(t.infoHash.data(), qsizetype(t.infoHash.size()));
  box->clear();
  for (size_t i = 0; i < items.size(); ++i) {
    box->addItem(ToQString(items[i]));
    box->setItemData(int(i), t.files[i].index, kFileIndexRole);
    box->setItemData(int(i), hash, kInfoHashRole);
  }
  box->setCurrentIndex(-1);
  box->setEditText(caption);
}

// The link of a chosen item: the file of the current torrent. When the last
// read failed, the current torrent has no hash while the box still lists
// the files of the torrent read before; the item then plays the file it
// shows rather than a link without a hash.
Text BtLinkForItem(MainWindow& w, int item) {
  const TorrentInfo& current = w.torrents().current;
  if (current.IsValid()) return BtLink(current, item);
  QComboBox* box = w.组合框1();
  const QVariant index = box->itemData(item, kFileIndexRole);
  const QString hash = box->itemData(item, kInfoHashRole).toString();
  if (!index.isValid() || hash.isEmpty()) return {};
  TorrentInfo listed{hash.toStdString(), {{box->itemText(item).toStdString(), index.toInt()}}};
  return BtLink(listed, 0);
}

// Drops are handled after the drop itself has finished, one file after the
// other: the drag source is not kept waiting while an error box is open,
// and several files dropped together are read in turn as separate drops.
struct DropQueue {
  QStringList pending;
  bool running = false;
};

void RunDropQueue(QPointer<MainWindow> w, TorrentReader* reader, std::shared_ptr<DropQueue> queue) {
  if (!w || queue->running) return;
  queue->running = true;
  while (w && !queue->pending.isEmpty()) OnFileDropped(*w, *reader, queue->pending.takeFirst());
  queue->running = false;
}

}  // namespace

QString TorrentFileFilter() { return QStringLiteral("种子文件(*.torrent)|*.torrent"); }
QString InvalidTorrentText() { return QStringLiteral("这不是一个有效的 torrent种子文件，或该文件不完整或已损坏！"); }
QString InvalidTorrentTitle() { return QStringLiteral("错误！"); }

void ConnectTorrentHandlers(MainWindow& w, TorrentReader& reader) {
  // Typing into the box and pressing Enter must not add items that name no file.
  w.组合框1()->setInsertPolicy(QComboBox::NoInsert);
  QObject::connect(w.BT(), &QPushButton::clicked, &w, [&w, &reader] { OnBTClicked(w, reader); });
  QObject::connect(w.组合框1(), &QComboBox::activated, &w, [&w](int item) { On组合框1Chosen(w, item); });
  auto queue = std::make_shared<DropQueue>();
  QPointer<MainWindow> window(&w);
  TorrentReader* r = &reader;
  w.hooks().fileDropped = [window, r, queue](const QString& path) {
    queue->pending.append(path);
    QTimer::singleShot(0, window, [window, r, queue] { RunDropQueue(window, r, queue); });
  };
}

void OnBTClicked(MainWindow& w, TorrentReader& reader) {
  w.组合框3()->hide();
  w.组合框1()->show();
  w.组合框1()->clear();

  const QString path = w.desktop().OpenFileDialog(&w, QString(), TorrentFileFilter());
  if (path.isEmpty()) return;
  OpenTorrentFile(w, reader, path);
}

void OpenTorrentFile(MainWindow& w, TorrentReader& reader, const QString& path) {
  w.组合框3()->hide();
  w.组合框1()->show();
  if (!ReadIntoCurrentTorrent(w, reader, path)) {
    ShowInvalidTorrent(w);
    return;
  }
  OfferMagnetLink(w);
  w.OpenPlayChoiceDialog();
  FillPlaylist(w);
}

void OnFileDropped(MainWindow& w, TorrentReader& reader, const QString& path) {
  w.组合框3()->hide();
  w.组合框1()->show();
  if (path.isEmpty()) return;

  if (!ReadIntoCurrentTorrent(w, reader, path)) {
    ShowInvalidTorrent(w);
    return;
  }
  OfferMagnetLink(w);
  w.组合框1()->show();
  FillPlaylist(w);
}

void On组合框1Chosen(MainWindow& w, int item) {
  const Text link = BtLinkForItem(w, item);
  if (link.empty()) return;
  w.SetAddressText(link);
  w.clipboard().WriteText(w.AddressText());
  w.OpenPlayChoiceDialog();
}

}  // namespace lz
