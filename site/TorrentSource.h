#pragma once
// A torrent's file as the media library's byte source, read through the
// streaming engine's readers. A reader reads on from where it is; a read
// anywhere else (a seek, an index at the end of the file) opens a new reader
// there, which steers the engine's piece picking to that place.
#include <memory>
#include <string>

#include "MediaSources.h"

namespace lz::stream {
class StreamEngine;
}

namespace lzsite {

// Null and *error / *httpStatus (404 unknown torrent or file, 503 metadata
// not there yet) when the file cannot be read. The engine must outlive the
// source.
std::shared_ptr<SiteSource> OpenTorrentSource(lz::stream::StreamEngine& engine, const std::string& infoHash,
                                              int fileIndex, std::string* error, int* httpStatus);

}  // namespace lzsite
