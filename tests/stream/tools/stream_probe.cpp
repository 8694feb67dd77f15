// Measures the engine by hand against any seeder, e.g. transmission-cli:
//   stream_probe <magnet or bt:// link> <the same file, to compare with> [cache dir]
//   stream_probe --seed <file>   seeds the file on 127.0.0.1 and prints its magnet
// Prints the time to metadata, to the first 64 KiB, to 64 KiB at 70 % (a seek),
// the whole file's rate and the memory of this process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>

#include "stream/Seeder.h"
#include "stream/StreamEngine.h"

using namespace lz::stream;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Reads [from, from + len) through `reader` and compares it with the source.
void Measure(StreamReader& reader, std::string_view src, std::uint64_t from, std::uint64_t len, const char* what) {
  const auto start = Clock::now();
  double first = -1;
  std::uint64_t got = 0;
  while (got < len) {
    const ReadChunk c = reader.Read(from + got, len - got);
    if (c.size == 0) {
      std::printf("%s: stalled at byte %llu: %s\n", what, (unsigned long long)(from + got), c.error.c_str());
      return;
    }
    if (first < 0) first = Since(start);
    if (std::string_view(c.data, c.size) != src.substr(from + got, c.size)) {
      std::printf("%s: bytes differ at %llu\n", what, (unsigned long long)(from + got));
      return;
    }
    got += c.size;
  }
  const double all = Since(start);
  std::printf("%s: first bytes %.3f s, all %.3f s (%.1f MiB/s)\n", what, first, all, double(len) / 1048576.0 / all);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--seed") {
    Seeder seeder;
    const SeedResult r = seeder.Seed(argv[2], 256 * 1024);
    std::cout << (r.error.empty() ? r.magnet : r.error) << std::endl;
    std::this_thread::sleep_for(std::chrono::hours(24));
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: stream_probe <link> <file> [cache dir] | --seed <file>\n");
    return 2;
  }
  const int fd = ::open(argv[2], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return 2;
  const std::string_view src(
      static_cast<const char*>(::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0)),
      std::size_t(st.st_size));
  EngineOptions options;
  options.localOnly = true;
  if (argc > 3) options.cacheDir = argv[3];
  StreamEngine engine(options);
  const auto start = Clock::now();
  const auto opened = engine.Open(argv[1]);
  if (!opened.error.empty()) {
    std::printf("open: %s\n", opened.error.c_str());
    return 1;
  }
  int status = 0;
  std::string error;
  auto reader = engine.OpenReader(opened.infoHash, opened.fileIndex, 0, std::chrono::seconds(90), &status, &error);
  if (!reader) {
    std::printf("no reader: %d %s\n", status, error.c_str());
    return 1;
  }
  std::printf("metadata: %.3f s\n", Since(start));
  if (reader->Size() != src.size()) {
    std::printf("the file has %llu bytes, the stream %llu\n", (unsigned long long)src.size(),
                (unsigned long long)reader->Size());
    return 1;
  }
  Measure(*reader, src, 0, 65536, "first 64 KiB");
  const std::uint64_t at = src.size() * 7 / 10;
  {
    auto seek = engine.OpenReader(opened.infoHash, opened.fileIndex, at, std::chrono::seconds(5), &status, &error);
    if (seek) Measure(*seek, src, at, std::min<std::uint64_t>(65536, src.size() - at), "64 KiB at 70 %");
  }
  Measure(*reader, src, 0, src.size(), "whole file");
  std::ifstream proc("/proc/self/status");
  for (std::string line; std::getline(proc, line);)
    if (line.rfind("VmHWM", 0) == 0 || line.rfind("RssAnon", 0) == 0 || line.rfind("RssFile", 0) == 0)
      std::printf("%s\n", line.c_str());
  return 0;
}
