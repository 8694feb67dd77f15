/*
 * Two ByteSource implementations: a local regular file read with pread at any offset, and bytes
 * held in memory, each made by a factory that returns it as a unique_ptr. Every read names its
 * offset, so neither keeps a read position.
 */
#include "media/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lz::media {

namespace {

// Owns the descriptor and closes it when destroyed; the size is fixed by fstat at open, so bytes a
// file gains later are never read.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size, std::string path) : m_fd(fd), m_size(size), m_path(std::move(path)) {}
  ~FileSource() override { ::close(m_fd); }
  std::uint64_t Size() override { return m_size; }
  std::string Name() override { return m_path; }
  ReadResult Read(std::uint64_t offset, void* buf, std::size_t max, const std::atomic<bool>& cancel) override {
    ReadResult r;
    if (cancel.load()) {
      r.error = "已取消";
      return r;
    }
    // At or past the recorded size no pread is made: size 0 with eof.
    if (offset >= m_size) {
      r.eof = true;
      return r;
    }
    for (;;) {
      const ssize_t n = ::pread(m_fd, buf, max, static_cast<off_t>(offset));
      // A pread interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = "读取文件失败";
        return r;
      }
      r.size = static_cast<std::size_t>(n);
      // A zero-byte pread inside the recorded size (the file shrank) also reports eof.
      r.eof = n == 0;
      return r;
    }
  }

 private:
  int m_fd;
  std::uint64_t m_size;
  std::string m_path;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Only regular files pass; a directory or device fails with the same message, and its descriptor
  // is closed first.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    if (error) *error = "无法打开文件";
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size), path);
}

namespace {

class MemorySource : public ByteSource {
 public:
  MemorySource(std::string bytes, std::string name) : m_bytes(std::move(bytes)), m_name(std::move(name)) {}
  std::uint64_t Size() override { return m_bytes.size(); }
  // Copying never blocks, so cancel goes unchecked; with 10 bytes, offset 8 and max 4, two bytes
  // are copied.
  ReadResult Read(std::uint64_t offset, void* buf, std::size_t max, const std::atomic<bool>&) override {
    ReadResult r;
    if (offset >= m_bytes.size()) {
      r.eof = true;
      return r;
    }
    r.size = std::min<std::size_t>(max, m_bytes.size() - offset);
    std::memcpy(buf, m_bytes.data() + offset, r.size);
    return r;
  }
  std::string Name() override { return m_name; }

 private:
  std::string m_bytes, m_name;
};

}  // namespace

std::unique_ptr<ByteSource> MemoryByteSource(std::string bytes, std::string name) {
  return std::make_unique<MemorySource>(std::move(bytes), std::move(name));
}

}  // namespace lz::media
