#pragma once
// The torrent files of this session, as the torrent handlers and the play
// routes share them: the record of the last file read and the contents of
// every file read well.
#include "torrent/TorrentFileStore.h"
#include "torrent/TorrentInfo.h"

namespace lz {

struct TorrentSession {
  // The torrent file last read (opened or dropped), replaced by every read,
  // also by one that failed; empty until a torrent is read.
  TorrentInfo current;
  // Every torrent file read well this session, for playing its links with
  // the file's trackers, web seeds and metadata.
  TorrentFileStore files;
};

}  // namespace lz
