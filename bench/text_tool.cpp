// Bench driver for the text cores: generates inputs and runs one operation
// over a file, so that whole processes can be timed against command-line
// tools doing the same work.
//
//   text_tool gen-list <rows> <out>     GBK video list page with <rows> rows
//   text_tool gen-mixed <MiB> <out>     UTF-8 text of Chinese, ASCII and Latin letters
//   text_tool utf8-to-gbk <in> <out>    converts with Utf8ToGbk
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "web/TextEncodings.h"

namespace {

struct Mapped {
  const char* data = nullptr;
  size_t size = 0;
};

Mapped MapFile(const char* path) {
  Mapped m;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return m;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      m.data = static_cast<const char*>(p);
      m.size = size_t(st.st_size);
    }
  }
  close(fd);
  return m;
}

bool WriteFile(const char* path, std::string_view data) {
  FILE* f = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (f != stdout) ok = std::fclose(f) == 0 && ok;
  return ok;
}

// Deterministic pseudo-random numbers, so every run builds the same input.
struct Random {
  unsigned long long state = 0x9E3779B97F4A7C15ull;
  unsigned Next(unsigned n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return unsigned(state >> 33) % n;
  }
};

int GenList(int rows, const char* out) {
  // Double-byte titles from the GB2312 level-1 block (B0A1-D7F9).
  Random rnd;
  std::string page = "<html><head><title>list</title></head><body>\r\n<table>\r\n";
  for (int n = 1; n <= rows; ++n) {
    std::string title;
    int chars = 4 + int(rnd.Next(12));
    for (int c = 0; c < chars; ++c) {
      title.push_back(char(0xB0 + rnd.Next(0xD7 - 0xB0)));
      title.push_back(char(0xA1 + rnd.Next(0xFE - 0xA1)));
    }
    std::string id = std::to_string(n * 7919 % 1000003);
    page += "<tr class=\"r\">\r\n";
    page += "<TD height=\"30\" width=\"30\" align=\"center\">" + std::to_string(n) + "</TD>\r\n";
    page += "<td width=\"\" align=\"left\"><a href=\"frank.php?id=" + id + "&amp;t=v\" title=\"" + title + "\">" +
            title + " HD</a></td>\r\n";
    page += "<td width=\"80\" align=\"center\"><a href=\"frank.php?id=" + id +
            "&amp;dl=1\" >download</a></td>\r\n</tr>\r\n";
  }
  page += "</table>\r\n</body></html>\r\n";
  return WriteFile(out, page) ? 0 : 1;
}

int GenMixed(int mib, const char* out) {
  // Characters both code page 936 tables agree on: ASCII, common hanzi
  // (U+4E00-U+7FFF, all in GBK), full-width punctuation and pinyin letters.
  static const char* const kLatin[] = {"\xC3\xA9", "\xC3\xBC", "\xC3\xA0", "\xC4\x81"};  // é ü à ā
  static const char* const kPunct[] = {"\xEF\xBC\x8C", "\xE3\x80\x82", "\xEF\xBC\x9A"};  // ，。：
  Random rnd;
  std::string text;
  const size_t target = size_t(mib) << 20;
  text.reserve(target + 64);
  while (text.size() < target) {
    unsigned kind = rnd.Next(10);
    if (kind < 5) {
      for (int c = 0, n = 2 + int(rnd.Next(8)); c < n; ++c) {
        unsigned cp = 0x4E00 + rnd.Next(0x8000 - 0x4E00);
        text.push_back(char(0xE0 | (cp >> 12)));
        text.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        text.push_back(char(0x80 | (cp & 0x3F)));
      }
      text += kPunct[rnd.Next(3)];
    } else if (kind < 9) {
      for (int c = 0, n = 2 + int(rnd.Next(9)); c < n; ++c) text.push_back(char('a' + rnd.Next(26)));
      text.push_back(rnd.Next(8) == 0 ? '\n' : ' ');
    } else {
      text += "caf";
      text += kLatin[rnd.Next(4)];
      text.push_back(' ');
    }
  }
  return WriteFile(out, text) ? 0 : 1;
}

int ToGbk(const char* in, const char* out) {
  Mapped text = MapFile(in);
  lz::Text gbk = lz::Utf8ToGbk(std::string_view(text.data ? text.data : "", text.size));
  return WriteFile(out, gbk) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen-list" && argc == 4) return GenList(std::atoi(argv[2]), argv[3]);
  if (cmd == "gen-mixed" && argc == 4) return GenMixed(std::atoi(argv[2]), argv[3]);
  if (cmd == "utf8-to-gbk" && argc == 4) return ToGbk(argv[2], argv[3]);
  std::fprintf(stderr, "usage: text_tool gen-list|gen-mixed|utf8-to-gbk ...\n");
  return 2;
}
