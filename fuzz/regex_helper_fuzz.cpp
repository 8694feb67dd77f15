// RegexHelper running the box's own expressions over arbitrary GBK text.
#include <cstddef>
#include <cstdint>

#include "web/RegexHelper.h"

namespace {
const lz::Text kPatterns[] = {
    // random page
    "<input type=\"text\" name=\"u\" size=\"70\" value=\"(.*?)\">",
    // video list row
    "<td height=\"30\" width=\"30\" align=\"center\">(.*?)</td>\r\n"
    "<td width=\"\" align=\"left\"><a href=\"frank.php(.*?)\" title=\"(.*?)\">(.*?)</a></td>\r\n"
    "<td width=\"80\" align=\"center\"><a href=\"frank.php(.*?)\" ",
    // bulletin: rainbow address and published version
    "<p>\xB2\xCA\xBA\xE7(.*?)</p>",
    "<p>\xC0\xBD\xD6\xDB\xD3\xB0\xCA\xD3\xBA\xD0v(.*?)</p>\r\n<p>\xC0\xBD\xD6\xDB\xBF\xAA\xCA\xBCv1.1 </p>\r\n",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lz::Text text(reinterpret_cast<const char*>(data), size);
  for (const lz::Text& pattern : kPatterns) {
    lz::RegexHelper re;
    if (!re.Create(pattern, text)) __builtin_trap();
    for (int i = 1; i <= re.MatchCount() + 1; ++i) {
      for (int g = 0; g <= re.GroupCount() + 1; ++g) {
        int pos = 0;
        lz::Text piece = g == 0 ? re.MatchText(i, &pos) : re.SubMatchText(i, g, &pos);
        // A reported position always points at the reported text.
        if (pos >= 0 && text.compare(size_t(pos), piece.size(), piece) != 0) __builtin_trap();
        if (pos < 0 && !piece.empty()) __builtin_trap();
      }
    }
    re.Replace("[$1]");
  }
  return 0;
}
