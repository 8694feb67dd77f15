#pragma once
// The links and playlist texts built from a torrent record.
#include <vector>

#include "torrent/TorrentInfo.h"
#include "web/GbkText.h"

namespace lz {

// "magnet:?xt=urn:btih:" + the info hash in upper case; empty for a record
// without a hash.
Text MagnetLink(const TorrentInfo& torrent);

// Puts the record's files in the order they play: episodes of a season pack
// in order, the rest in natural order, extras and samples last
// (text/EpisodeOrder.h), as the site lists and plays them.
void OrderForPlay(TorrentInfo& torrent);

// One GBK text per file entry, in the record's order.
std::vector<Text> PlaylistItems(const TorrentInfo& torrent);

// "bt://" + upper-case hash + "/" + the torrent's index of the file shown as
// playlist item `item` (counted from 0). Empty when the record has no hash
// or the item does not exist, so no link ever names an empty hash.
Text BtLink(const TorrentInfo& torrent, int item);

}  // namespace lz
