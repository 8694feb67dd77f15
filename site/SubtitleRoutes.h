#pragma once
// Subtitle tracks for the cloud-play page, as WebVTT (or JSON cues):
//
//   GET /subs/list?u=<link>[&file=<index>][&hls=1][&offset=<n>][&limit=<n>][&kind=file|embedded]
//     u: the link the page plays (magnet, bt://HASH[/N], a bare info hash, or
//        the http/https/ftp address of the video), percent-encoded.
//     file: the torrent file that plays (default: the one bt:// names, else the engine's choice).
//     hls=1: the page plays the HLS output; embedded tracks' times then follow it.
//     offset, limit: the page of the list (limit 200 unless asked, 1000 at most).
//     kind: only the tracks of that kind.
//     -> 200 {"tracks":[{"id","label","lang","kind":"file"|"embedded","url","cues","default"}],
//             "total":n,"offset":n,"pending":bool,"error":""}
//        best first (simplified Chinese, traditional, then others); "default"
//        on the best of all; total: the tracks of the kind asked for.
//        pending: the video's head is not in yet, so its embedded tracks are
//        not known: ask again in a few seconds (kind=embedded is enough).
//        503 {"tracks":[],"pending":true,"error":..} while a magnet's metadata is
//        not there (Retry-After: 2); 400/404/500 with "error" (Chinese) otherwise.
//   GET /subs/<id>.vtt[?from=<s>&to=<s>]  -> text/vtt; charset=utf-8: the cues
//        showing in [from, to) (default: all of a file; 0..600 s of an embedded track)
//   GET /subs/<id>.json?from=<s>&to=<s>   -> {"cues":[{"start","end","text"}],"until":<s>,"ended":bool}
//        until: how far this answer covers (ask for the next window from there).
//
// File tracks are read whole (at most 8 MiB) the first time they are asked for
// (a list starts that for the first few) and kept converted, the cues' text
// in one string, up to 32 MiB of them (least recently used out); embedded
// tracks are read window by window from the video itself.
#include "Http.h"

#include <memory>
#include <string>

namespace lz::stream {
class StreamEngine;
}

namespace lzsite {

class SubtitleService;

// Registers the /subs/ routes. `engine` may be null (no torrents then);
// `base` is the site's own address (the relay never reads it). The returned
// service holds the converted files and must outlive the server's requests.
std::shared_ptr<SubtitleService> RegisterSubtitleRoutes(http::Server& server, lz::stream::StreamEngine* engine,
                                                        const std::string& base);

}  // namespace lzsite
