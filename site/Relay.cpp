#include "Relay.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "ByteRange.h"
#include "GbkCodec.h"
#include "SitePages.h"
#include "SiteRoutes.h"

namespace lzsite {
namespace {

constexpr size_t kBufferCap = 1 << 20;  // bytes held per relay before the upstream is paused
constexpr auto kFirstByteDeadline = std::chrono::seconds(30);
constexpr long kConnectTimeoutS = 15;
constexpr long kStallSeconds = 30;  // below 1 byte/s for this long ends the relay

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// One upstream transfer driven by a private multi handle on the thread that
// answers the request.
class Transfer {
 public:
  Transfer() : m_easy(curl_easy_init()), m_multi(curl_multi_init()) {}
  ~Transfer() {
    if (m_added) curl_multi_remove_handle(m_multi, m_easy);
    curl_easy_cleanup(m_easy);
    curl_multi_cleanup(m_multi);
  }

  bool Start(const std::string& address, const std::string& range, bool headOnly) {
    if (!m_easy || !m_multi) return false;
    curl_easy_setopt(m_easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_USERAGENT, "lanzhoubox-site");
    if (!range.empty()) curl_easy_setopt(m_easy, CURLOPT_RANGE, range.c_str());
    if (headOnly) curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    m_added = curl_multi_add_handle(m_multi, m_easy) == CURLM_OK;
    return m_added;
  }

  // Runs the transfer until some body bytes are buffered, it ends, or the
  // deadline passes. False on the deadline.
  bool PumpUntilData(std::chrono::steady_clock::time_point deadline) {
    while (m_pos >= m_buf.size() && !m_done) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
    }
    return true;
  }

  // Runs the transfer to its end, dropping what it writes (an ftp server's
  // answers to a size request come as body text). False on the deadline.
  bool PumpUntilDone(std::chrono::steady_clock::time_point deadline) {
    while (!m_done) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Take(m_buf.size());
      Pump();
    }
    return true;
  }

  // Moves up to `max` buffered bytes out, resuming a paused upstream.
  std::string Take(size_t max) {
    size_t n = std::min(max, m_buf.size() - m_pos);
    std::string out = m_buf.substr(m_pos, n);
    m_pos += n;
    if (m_pos == m_buf.size()) {
      m_buf.clear();
      m_pos = 0;
    }
    if (m_paused && m_buf.size() - m_pos < kBufferCap) {
      m_paused = false;
      curl_easy_pause(m_easy, CURLPAUSE_CONT);
    }
    return out;
  }

  bool Done() const { return m_done; }
  bool Buffered() const { return m_pos < m_buf.size(); }
  CURLcode Result() const { return m_result; }
  long Status() const {
    long code = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  // -1 when unknown.
  curl_off_t Length() const {
    curl_off_t n = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n);
    return n;
  }
  const std::string& Header(const std::string& lowerName) const {
    static const std::string none;
    for (const auto& [k, v] : m_headers)
      if (k == lowerName) return v;
    return none;
  }
  std::string Error() const { return m_errorText.empty() ? curl_easy_strerror(m_result) : m_errorText; }

 private:
  void Pump() {
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        m_done = true;
        m_result = msg->data.result;
      }
    }
    if (!m_done && m_pos >= m_buf.size()) curl_multi_poll(m_multi, nullptr, 0, 100, nullptr);
  }

  static size_t OnData(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->m_buf.size() - t->m_pos >= kBufferCap) {
      t->m_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->m_buf.append(data, size * n);
    return size * n;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string line(data, size * n);
    // A new status line (after a redirect or a 100) starts a new header set.
    if (StartsWith(line, "HTTP/")) t->m_headers.clear();
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0)
      t->m_headers.emplace_back(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    return size * n;
  }

  CURL* m_easy;
  CURLM* m_multi;
  bool m_added = false;
  bool m_done = false;
  bool m_paused = false;
  CURLcode m_result = CURLE_OK;
  std::string m_buf;
  size_t m_pos = 0;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_errorText;
};

void Refuse(httplib::Response& res, int status, const std::string& why, const std::string& address) {
  res.status = status;
  res.set_content(Utf8ToGbk(RelayErrorPage(why, address)), "text/html; charset=gbk");
}

// Streams the transfer's bytes into the response: `skip` bytes dropped
// first (an upstream that ignored the Range), then `length` bytes, or to
// the end when length < 0.
void Stream(httplib::Response& res, std::shared_ptr<Transfer> t, std::uint64_t skip, std::int64_t length,
            const std::string& type) {
  auto skipLeft = std::make_shared<std::uint64_t>(skip);
  auto pull = [t, skipLeft](size_t want, httplib::DataSink& sink) -> int {
    // 1: wrote, 0: ended cleanly, -1: failed
    for (;;) {
      if (!t->PumpUntilData(std::chrono::steady_clock::now() + std::chrono::seconds(kStallSeconds))) return -1;
      if (!t->Buffered()) return t->Done() && t->Result() == CURLE_OK ? 0 : -1;
      if (*skipLeft > 0) {
        *skipLeft -= t->Take(size_t(std::min<std::uint64_t>(*skipLeft, 1 << 16))).size();
        continue;
      }
      std::string chunk = t->Take(std::min<size_t>(want, 1 << 16));
      return sink.write(chunk.data(), chunk.size()) ? 1 : -1;
    }
  };
  if (length >= 0) {
    res.set_content_provider(size_t(length), type, [pull](size_t, size_t want, httplib::DataSink& sink) {
      // Fewer bytes than announced: end the response so the player asks again.
      return pull(want, sink) == 1;
    });
  } else {
    res.set_chunked_content_provider(type, [pull](size_t, httplib::DataSink& sink) {
      int r = pull(1 << 16, sink);
      if (r == 0) sink.done();
      return r >= 0;
    });
  }
}

}  // namespace

bool RelayableAddress(const std::string& address) {
  std::string a = Lower(address.substr(0, 8));
  return StartsWith(a, "http://") || StartsWith(a, "https://") || StartsWith(a, "ftp://");
}

void Relay(const httplib::Request& req, httplib::Response& res, const std::string& address) {
  if (!RelayableAddress(address)) {
    Refuse(res, 400, "只能转发 http、https 或 ftp 地址。", address);
    return;
  }
  const bool ftp = StartsWith(Lower(address.substr(0, 6)), "ftp://");
  const std::string rangeHeader = req.get_header_value("Range");
  const bool head = req.method == "HEAD";

  // The size first, so that ranges can be checked and answered exactly; an
  // ftp server tells it with SIZE, an http server in its headers.
  auto probe = std::make_shared<Transfer>();
  std::int64_t size = -1;
  std::string type = MediaType(address);
  if (!probe->Start(address, "", true) ||
      !probe->PumpUntilDone(std::chrono::steady_clock::now() + kFirstByteDeadline)) {
    Refuse(res, 504, "源站没有及时回应。", address);
    return;
  }
  if (probe->Result() != CURLE_OK) {
    Refuse(res, 502, std::string("无法读取这个地址：") + probe->Error(), address);
    return;
  }
  long status = ftp ? 200 : probe->Status();
  if (!ftp && status >= 400 && status != 405 && status != 501) {
    Refuse(res, status == 404 ? 404 : 502, "源站回应 " + std::to_string(status) + "。", address);
    return;
  }
  // A server that refuses HEAD tells no size; the body is then passed on
  // as it comes.
  size = ftp || (status >= 200 && status < 300) ? probe->Length() : -1;
  if (!ftp && !probe->Header("content-type").empty()) type = probe->Header("content-type");
  probe.reset();

  ByteRange r;
  if (size >= 0) {
    r = ResolveRange(rangeHeader, std::uint64_t(size));
    res.set_header("Accept-Ranges", "bytes");
    if (r.kind == ByteRange::kUnsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", ContentRange(r, std::uint64_t(size)));
      return;
    }
  }
  const bool part = size > 0 && r.kind == ByteRange::kPart;
  res.status = part ? 206 : 200;
  if (part) res.set_header("Content-Range", ContentRange(r, std::uint64_t(size)));
  if (size == 0 || head) {
    res.set_header("Content-Type", type);
    if (size >= 0) res.set_header("Content-Length", std::to_string(part ? r.Length() : std::uint64_t(size)));
    return;
  }

  auto t = std::make_shared<Transfer>();
  std::string range = part ? std::to_string(r.first) + "-" + std::to_string(r.last) : std::string();
  if (!t->Start(address, range, false) || !t->PumpUntilData(std::chrono::steady_clock::now() + kFirstByteDeadline)) {
    Refuse(res, 504, "源站没有及时回应。", address);
    return;
  }
  if (!t->Buffered() && t->Result() != CURLE_OK) {
    Refuse(res, 502, std::string("无法读取这个地址：") + t->Error(), address);
    return;
  }
  // An http server that ignored the Range sends the whole body: skip to the
  // start here. ftp resumes at the offset itself.
  std::uint64_t skip = part && !ftp && t->Status() != 206 ? r.first : 0;
  std::int64_t length = size < 0 ? -1 : std::int64_t(part ? r.Length() : std::uint64_t(size));
  Stream(res, std::move(t), skip, length, type);
}

}  // namespace lzsite
