#include <cstring>
#include <memory>

#include "MediaSources.h"
#include "UpstreamTransfer.h"
#include "stream/MediaType.h"

namespace lzsite {
namespace {

using namespace upstream;
using Clock = std::chrono::steady_clock;

// Whether the probe reads an address its server typed `type`: what the bytes
// are decides, so a video or audio name is read whatever the type says (a
// wrong type table is common); any other name needs a type the relay passes.
bool ProbeReads(const std::string& type, const std::string& address) {
  const std::string path = address.substr(0, address.find_first_of("?#"));
  const lz::stream::MediaKind kind = lz::stream::MediaKindForPath(path);
  if (kind == lz::stream::MediaKind::kVideo || kind == lz::stream::MediaKind::kAudio) return true;
  return !RelayMediaType(type, address).empty();
}

// The bytes of one address; a read that is not where the last one ended
// starts a new transfer at its offset.
class RelaySource : public SiteSource {
 public:
  RelaySource(std::string address, std::vector<int> sitePorts, std::uint64_t size, bool ranges)
      : m_address(std::move(address)),
        m_sitePorts(std::move(sitePorts)),
        m_size(size),
        m_ftp(IsFtp(m_address)),
        m_ranges(ranges) {}

  static bool IsFtp(const std::string& a) { return StartsWith(Lower(a.substr(0, 6)), "ftp://"); }

  std::uint64_t Size() override { return m_size; }
  bool Ranges() override { return m_ranges; }
  std::string Name() override {
    // The address's path (its extension helps the demuxer's guess).
    const std::string path = m_address.substr(0, m_address.find_first_of("?#"));
    return path.substr(path.rfind('/') + 1);
  }

  lz::media::ReadResult Read(std::uint64_t offset, void* buf, std::size_t max,
                             const std::atomic<bool>& cancel) override {
    lz::media::ReadResult r;
    if (m_size && offset >= m_size) {
      r.eof = true;
      return r;
    }
    if (!m_transfer || offset != m_pos) {
      if (!Restart(offset)) return Fail(r, "无法读取这个地址");
    }
    auto lastData = Clock::now();
    for (;;) {
      if (cancel.load()) {
        r.error = "已取消";
        return r;
      }
      if (!m_transfer->PumpUntilData(Clock::now() + std::chrono::milliseconds(200))) {
        if (Clock::now() - lastData > std::chrono::seconds(kStallSeconds)) return Fail(r, "源站没有及时回应");
        continue;
      }
      if (!m_checked && (m_transfer->Buffered() || m_transfer->Done())) {
        m_checked = true;
        if (!Check(r)) return r;
      }
      if (m_transfer->Buffered()) {
        lastData = Clock::now();
        if (m_skip > 0) {
          m_skip -= m_transfer->Take(std::size_t(std::min<std::uint64_t>(m_skip, 1 << 16))).size();
          continue;
        }
        const std::string chunk = m_transfer->Take(max);
        std::memcpy(buf, chunk.data(), chunk.size());
        m_pos += chunk.size();
        r.size = chunk.size();
        return r;
      }
      // Ended with nothing left.
      const bool ok = m_transfer->Result() == CURLE_OK;
      const std::string why = m_transfer->ReachedSite() ? "本站不转发它自己的地址" : m_transfer->Error();
      m_transfer.reset();
      if (ok) {
        r.eof = true;
        return r;
      }
      return Fail(r, "无法读取这个地址：" + why);
    }
  }

 private:
  bool Restart(std::uint64_t offset) {
    m_transfer = std::make_unique<Transfer>(m_sitePorts);
    m_pos = offset;
    m_skip = 0;
    m_checked = false;
    const std::string range = offset > 0 ? std::to_string(offset) + "-" : std::string();
    return m_transfer->Start(m_address, range, false);
  }

  // The first answer of a transfer: an error status, a type the relay would
  // refuse, or a server that ignored the range (its bytes before the offset
  // are skipped here).
  bool Check(lz::media::ReadResult& r) {
    if (m_ftp) return true;
    const long status = m_transfer->Status();
    if (status >= 400) {
      Fail(r, "源站回应 " + std::to_string(status));
      return false;
    }
    const std::string type = m_transfer->Header("content-type");
    if (!type.empty() && !ProbeReads(type, m_address)) {
      Fail(r, "这个地址的内容不是视频");
      return false;
    }
    if (m_pos > 0 && status != 206) m_skip = m_pos;
    return true;
  }

  lz::media::ReadResult& Fail(lz::media::ReadResult& r, const std::string& why) {
    r.error = why;
    SetReadError(why);
    m_transfer.reset();
    return r;
  }

  const std::string m_address;
  const std::vector<int> m_sitePorts;
  const std::uint64_t m_size;
  const bool m_ftp;
  const bool m_ranges;
  std::unique_ptr<Transfer> m_transfer;
  std::uint64_t m_pos = 0;
  std::uint64_t m_skip = 0;
  bool m_checked = false;
};

}  // namespace

std::shared_ptr<SiteSource> OpenRelaySource(const std::string& address, const std::vector<int>& sitePorts,
                                            std::string* error, int* httpStatus) {
  auto fail = [&](int status, const std::string& why) {
    *httpStatus = status;
    *error = why;
    return nullptr;
  };
  if (!RelayableAddress(address)) return fail(400, "只能读取 http、https 或 ftp 地址。");
  const bool ftp = RelaySource::IsFtp(address);
  Transfer head(sitePorts);
  if (!head.Start(address, "", true) || !head.PumpUntilDone(Clock::now() + kFirstByteDeadline))
    return fail(504, "源站没有及时回应。");
  if (head.Result() != CURLE_OK) {
    if (head.ReachedSite()) return fail(403, "本站不转发它自己的地址。");
    return fail(502, "无法读取这个地址：" + head.Error());
  }
  const long status = ftp ? 200 : head.Status();
  if (!ftp && status >= 400 && status != 405 && status != 501)
    return fail(502, "源站回应 " + std::to_string(status) + "。");
  const bool told = ftp || (status >= 200 && status < 300);
  const std::string type = ftp ? std::string() : head.Header("content-type");
  if (told && !ProbeReads(type, address))
    return fail(403, "这个地址的内容不是视频（" + (type.empty() ? std::string("未知类型") : type) + "）。");
  const curl_off_t length = told ? head.Length() : -1;
  // Whether the server answers a range: asked for its second byte. One that
  // sends the whole body instead can be read only from the start on.
  bool ranges = true;
  if (!ftp && length > 1) {
    Transfer one(sitePorts);
    if (one.Start(address, "1-1", false) && one.PumpUntilData(Clock::now() + kFirstByteDeadline) &&
        one.Status() == 200)
      ranges = false;
  }
  return std::make_shared<RelaySource>(address, sitePorts, length > 0 ? std::uint64_t(length) : 0, ranges);
}

}  // namespace lzsite
