#pragma once

// HTTP routes of the engine on the site's server:
//   GET /stream/open?u=<percent-encoded link>  -> {"infohash":"..","file":N|-1,"error":".."}
//   GET|HEAD /stream/<infohash>/<fileIndex>    -> the file's bytes (Range: single ranges -> 206, 416)
//   GET /stream/<infohash>/status              -> state, files, chosen file, peers, rate, window

namespace httplib {
class Server;
}

namespace lz::stream {

class StreamEngine;

void RegisterStreamRoutes(httplib::Server& server, StreamEngine& engine);

}  // namespace lz::stream
