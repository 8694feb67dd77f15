/*
 * Maps a file name's extension, case-insensitively, to a content type and a media kind through one
 * constant table. Every public function goes through Lookup, which returns the matching row or
 * null. An unknown or missing extension gives application/octet-stream and kOther. The row order
 * matters only to PlayableMediaTypes, which lists the video and audio rows in table order.
 */
#include "stream/MediaType.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lz::stream {
namespace {

struct Type {
  std::string_view ext;
  std::string_view mime;
  MediaKind kind;
};

// One-letter aliases keep each table row short.
constexpr auto V = MediaKind::kVideo;
constexpr auto A = MediaKind::kAudio;
constexpr auto S = MediaKind::kSubtitle;
constexpr auto P = MediaKind::kPlaylist;
constexpr auto I = MediaKind::kImage;
constexpr auto O = MediaKind::kOther;

// Several extensions share one type, such as mp4 and m4v; ogg is filed as audio.
constexpr std::array kTypes = {
    Type{"mp4", "video/mp4", V},
    Type{"m4v", "video/mp4", V},
    Type{"webm", "video/webm", V},
    Type{"mkv", "video/x-matroska", V},
    Type{"ogv", "video/ogg", V},
    Type{"avi", "video/x-msvideo", V},
    Type{"mov", "video/quicktime", V},
    Type{"ts", "video/mp2t", V},
    Type{"m2ts", "video/mp2t", V},
    Type{"flv", "video/x-flv", V},
    Type{"wmv", "video/x-ms-wmv", V},
    Type{"asf", "video/x-ms-asf", V},
    Type{"rmvb", "application/vnd.rn-realmedia-vbr", V},
    Type{"rm", "application/vnd.rn-realmedia", V},
    Type{"mpg", "video/mpeg", V},
    Type{"mpeg", "video/mpeg", V},
    Type{"vob", "video/mpeg", V},
    Type{"3gp", "video/3gpp", V},
    Type{"ogg", "audio/ogg", A},
    Type{"oga", "audio/ogg", A},
    Type{"opus", "audio/ogg", A},
    Type{"mp3", "audio/mpeg", A},
    Type{"m4a", "audio/mp4", A},
    Type{"aac", "audio/aac", A},
    Type{"flac", "audio/flac", A},
    Type{"wav", "audio/wav", A},
    Type{"mka", "audio/x-matroska", A},
    Type{"wma", "audio/x-ms-wma", A},
    Type{"srt", "application/x-subrip", S},
    Type{"vtt", "text/vtt; charset=utf-8", S},
    Type{"ass", "text/x-ssa", S},
    Type{"ssa", "text/x-ssa", S},
    Type{"m3u8", "application/vnd.apple.mpegurl", P},
    Type{"mpd", "application/dash+xml", P},
    Type{"jpg", "image/jpeg", I},
    Type{"jpeg", "image/jpeg", I},
    Type{"png", "image/png", I},
    Type{"gif", "image/gif", I},
    Type{"webp", "image/webp", I},
    Type{"txt", "text/plain; charset=utf-8", O},
    Type{"torrent", "application/x-bittorrent", O},
};

const Type* Lookup(const std::string& path) {
  // The last '.' or '/' decides, so a dot in a folder name does not count: "dir.v1/README" has no
  // extension, and "a.tar.gz" gives "gz". A trailing dot gives an empty extension, which matches
  // no row.
  const auto dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return nullptr;
  std::string ext = path.substr(dot + 1);
  // Through unsigned char, so bytes above 127 are valid tolower input; "movie.MKV" matches mkv.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const Type& t : kTypes)
    if (t.ext == ext) return &t;
  return nullptr;
}

}  // namespace

std::string MediaTypeForPath(const std::string& path) {
  const Type* t = Lookup(path);
  return t ? std::string(t->mime) : "application/octet-stream";
}

MediaKind MediaKindForPath(const std::string& path) {
  const Type* t = Lookup(path);
  // An unknown extension and a known one of kind kOther, such as txt, give the same answer.
  return t ? t->kind : MediaKind::kOther;
}

bool IsVideoPath(const std::string& path) { return MediaKindForPath(path) == MediaKind::kVideo; }

std::vector<std::pair<std::string_view, std::string_view>> PlayableMediaTypes() {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  // Only video and audio rows go into the list.
  for (const Type& t : kTypes)
    if (t.kind == V || t.kind == A) out.emplace_back(t.ext, t.mime);
  return out;
}

}  // namespace lz::stream
