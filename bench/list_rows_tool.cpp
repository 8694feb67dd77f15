// Bench driver: prints how many video list rows RegexHelper finds in a page
// file. Kept apart from text_tool so that it loads only what the regex path
// needs (PCRE2, no ICU).
//   list_rows_tool <page>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "text/LargeBuffer.h"
#include "web/RegexHelper.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_rows_tool <page>\n");
    return 2;
  }
  // The page is read into a text as a fetched page is: room for the whole
  // length at once (advised for huge pages), then appended piece by piece.
  lz::Text page;
  if (FILE* f = std::fopen(argv[1], "rb")) {
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0) {
      page.reserve(size_t(st.st_size));
      lz::AdviseHugePages(page.data(), page.capacity());
    }
    static char piece[128 * 1024];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) page.append(piece, n);
    std::fclose(f);
  }
  static const char kRowPattern[] =
      "<td height=\"30\" width=\"30\" align=\"center\">(.*?)</td>\r\n"
      "<td width=\"\" align=\"left\"><a href=\"frank.php(.*?)\" title=\"(.*?)\">(.*?)</a></td>\r\n"
      "<td width=\"80\" align=\"center\"><a href=\"frank.php(.*?)\" ";
  lz::RegexHelper re;
  if (!re.Create(kRowPattern, std::move(page))) return 1;
  std::printf("%d\n", re.MatchCount());
  return 0;
}
