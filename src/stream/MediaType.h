#pragma once

// The one table of content types by file extension, for every route that
// serves a file: the site's /media and /relay and the engine's /stream.
// Qt- and libtorrent-free (part of lzrange), so the site links it alone.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lz::stream {

enum class MediaKind { kOther, kVideo, kAudio, kSubtitle, kPlaylist, kImage };

// Content-Type for a file name by its extension; application/octet-stream
// when unknown. A name is taken whole ("#" and "?" are file-name characters
// here): callers with an address cut its query and fragment off first.
std::string MediaTypeForPath(const std::string& path);
MediaKind MediaKindForPath(const std::string& path);
// Whether the file name has a video extension.
bool IsVideoPath(const std::string& path);
// (extension, type) of every video and audio extension, for the player page.
std::vector<std::pair<std::string_view, std::string_view>> PlayableMediaTypes();

}  // namespace lz::stream
