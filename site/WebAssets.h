#pragma once
// The site's page assets (site/www/: the player's script and style, the
// vendored hls.js and its licence), embedded into the program at build time.
#include <string_view>

namespace lzsite {

struct WebAssetEntry {
  std::string_view name;  // e.g. "player.js"
  std::string_view data;
  std::string_view etag;  // a quoted hash of the contents
};

// The asset served as /assets/<name>; null when there is none.
const WebAssetEntry* FindWebAsset(std::string_view name);

}  // namespace lzsite
