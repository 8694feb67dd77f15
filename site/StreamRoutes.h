#pragma once

// HTTP routes of the engine on the site's server:
//   GET /stream/open?u=<percent-encoded link>  -> {"infohash":"..","file":N|-1,"error":".."}
//   GET|HEAD /stream/<infohash>/<fileIndex>    -> the file's bytes (Range: single ranges -> 206, 416)
//   GET /stream/<infohash>/status              -> state, file count, chosen file, peers, rate, window
//   GET /stream/<infohash>/files?from=N&count=M (or offset=N&limit=M) -> {"total":T,"from":N,"files":[...]}
//       (200 a page unless asked, at most 1000)

#include <cstddef>
#include <string>

#include "Http.h"

namespace lz::stream {

class StreamEngine;
struct TorrentStatus;
struct FileList;

std::string StatusJson(const TorrentStatus& s);
std::string FileListJson(const FileList& list, std::size_t from);

void RegisterStreamRoutes(lzsite::http::Server& server, StreamEngine& engine);

}  // namespace lz::stream
