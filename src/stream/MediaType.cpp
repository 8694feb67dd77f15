#include "stream/MediaType.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace lz::stream {
namespace {

struct Type {
  std::string_view ext;
  std::string_view mime;
  bool video;
};

constexpr std::array kTypes = {
    Type{"mp4", "video/mp4", true},
    Type{"m4v", "video/mp4", true},
    Type{"webm", "video/webm", true},
    Type{"mkv", "video/x-matroska", true},
    Type{"ogv", "video/ogg", true},
    Type{"avi", "video/x-msvideo", true},
    Type{"mov", "video/quicktime", true},
    Type{"ts", "video/mp2t", true},
    Type{"m2ts", "video/mp2t", true},
    Type{"flv", "video/x-flv", true},
    Type{"wmv", "video/x-ms-wmv", true},
    Type{"rmvb", "application/vnd.rn-realmedia-vbr", true},
    Type{"rm", "application/vnd.rn-realmedia", true},
    Type{"mpg", "video/mpeg", true},
    Type{"mpeg", "video/mpeg", true},
    Type{"3gp", "video/3gpp", true},
    Type{"ogg", "audio/ogg", false},
    Type{"opus", "audio/ogg", false},
    Type{"mp3", "audio/mpeg", false},
    Type{"m4a", "audio/mp4", false},
    Type{"aac", "audio/aac", false},
    Type{"flac", "audio/flac", false},
    Type{"wav", "audio/wav", false},
    Type{"srt", "application/x-subrip", false},
    Type{"vtt", "text/vtt", false},
    Type{"ass", "text/plain; charset=utf-8", false},
    Type{"txt", "text/plain; charset=utf-8", false},
};

const Type* Lookup(const std::string& path) {
  const auto dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return nullptr;
  std::string ext = path.substr(dot + 1);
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

bool IsVideoPath(const std::string& path) {
  const Type* t = Lookup(path);
  return t && t->video;
}

}  // namespace lz::stream
