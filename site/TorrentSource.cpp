#include "TorrentSource.h"

#include <condition_variable>
#include <cstring>
#include <thread>

#include "stream/StreamEngine.h"

namespace lzsite {
namespace {

using namespace std::chrono_literals;

// A reader waits up to the engine's read timeout for its piece and cannot be
// interrupted; the media library wants a read to give up within a second
// when it is cancelled. So reads run on a thread of the source's own: a
// cancelled read returns at once, and the next read waits until the thread
// is free again.
class TorrentSource : public SiteSource {
 public:
  TorrentSource(lz::stream::StreamEngine& engine, std::string hash, int file, std::uint64_t size, std::string path)
      : m_engine(engine), m_hash(std::move(hash)), m_file(file), m_size(size), m_path(std::move(path)) {
    m_thread = std::thread([this] { Run(); });
  }
  ~TorrentSource() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();  // a read under way ends within the engine's read timeout (at once when it stops)
  }

  std::uint64_t Size() override { return m_size; }
  std::string Name() override { return m_path; }

  lz::media::ReadResult Read(std::uint64_t offset, void* buf, std::size_t max,
                             const std::atomic<bool>& cancel) override {
    lz::media::ReadResult r;
    if (offset >= m_size) {
      r.eof = true;
      return r;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // A cancelled read may still be running.
    while (m_busy) {
      if (cancel.load()) return Cancelled(r);
      m_cv.wait_for(lock, 100ms);
    }
    m_busy = true;
    m_offset = offset;
    m_max = max;
    m_data.clear();
    m_error.clear();
    m_cv.notify_all();
    while (m_busy) {
      if (cancel.load()) return Cancelled(r);
      m_cv.wait_for(lock, 100ms);
    }
    if (m_data.empty()) {
      r.error = m_error.empty() ? "下载源暂时没有数据" : m_error;
      lock.unlock();
      SetReadError(r.error);
      return r;
    }
    std::memcpy(buf, m_data.data(), m_data.size());
    r.size = m_data.size();
    return r;
  }

 private:
  static lz::media::ReadResult& Cancelled(lz::media::ReadResult& r) {
    r.error = "已取消";
    return r;
  }

  void Run() {
    std::unique_ptr<lz::stream::StreamReader> reader;
    std::uint64_t readerPos = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [this] { return m_stop || (m_busy && !m_taken); });
      if (m_stop) return;
      m_taken = true;
      const std::uint64_t offset = m_offset;
      const std::size_t max = m_max;
      lock.unlock();
      std::string data, error;
      if (!reader || offset != readerPos) {
        reader.reset();
        int status = 0;
        reader = m_engine.OpenReader(m_hash, m_file, offset, 15s, &status, &error);
      }
      if (reader) {
        const lz::stream::ReadChunk chunk = reader->Read(offset, max);
        if (chunk.size > 0) {
          data.assign(chunk.data, chunk.size);
          readerPos = offset + chunk.size;
        } else {
          error = chunk.error.empty() ? "下载源暂时没有数据" : "下载源暂时没有数据：" + chunk.error;
          reader.reset();  // the next read opens a new one
        }
      }
      lock.lock();
      m_data = std::move(data);
      m_error = std::move(error);
      m_busy = false;
      m_taken = false;
      m_cv.notify_all();
    }
  }

  lz::stream::StreamEngine& m_engine;
  const std::string m_hash;
  const int m_file;
  const std::uint64_t m_size;
  const std::string m_path;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  bool m_busy = false;   // a read is asked for or running
  bool m_taken = false;  // the thread has taken it
  std::uint64_t m_offset = 0;
  std::size_t m_max = 0;
  std::string m_data, m_error;
  std::thread m_thread;
};

}  // namespace

std::shared_ptr<SiteSource> OpenTorrentSource(lz::stream::StreamEngine& engine, const std::string& infoHash,
                                              int fileIndex, std::string* error, int* httpStatus) {
  // A reader for the size and name; it fetches nothing before its first read.
  int status = 0;
  std::unique_ptr<lz::stream::StreamReader> reader = engine.OpenReader(infoHash, fileIndex, 0, 15s, &status, error);
  if (!reader) {
    *httpStatus = status ? status : 500;
    return nullptr;
  }
  return std::make_shared<TorrentSource>(engine, infoHash, fileIndex, reader->Size(), reader->Path());
}

}  // namespace lzsite
