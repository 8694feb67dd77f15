#pragma once

#include <string>

namespace lz::stream {

// Content-Type for a file name by its extension (application/octet-stream when unknown).
std::string MediaTypeForPath(const std::string& path);
// Whether the file name has a video extension.
bool IsVideoPath(const std::string& path);

}  // namespace lz::stream
