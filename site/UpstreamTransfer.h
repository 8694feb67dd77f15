#pragma once
// One upstream transfer (http, https, ftp) through libcurl, driven by a
// private multi handle on the calling thread: the relay's and the media
// probe's way to read another server. Every connection it makes, redirects
// and ftp data included, is checked with SiteAddress first, so that it never
// reads the site itself.
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "Relay.h"
#include "text/Percent.h"

namespace lzsite {
namespace upstream {

constexpr size_t kBufferCap = 1 << 20;  // bytes held per transfer before the upstream is paused
constexpr auto kFirstByteDeadline = std::chrono::seconds(30);
constexpr long kConnectTimeoutS = 15;
constexpr long kStallSeconds = 30;  // below 1 byte/s for this long ends the transfer

inline std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

inline bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// The address as libcurl is to ask for it: blanks, control bytes and bytes
// outside ASCII percent-encoded, as a browser sends them.
inline std::string WireAddress(const std::string& address) {
  return lz::PercentEscape(address, [](unsigned char c) { return c <= 0x20 || c >= 0x7f; });
}

// One upstream transfer driven by a private multi handle on the thread that
// uses it.
class Transfer {
 public:
  explicit Transfer(const std::vector<int>& sitePorts)
      : m_easy(curl_easy_init()), m_multi(curl_multi_init()), m_sitePorts(sitePorts) {}
  ~Transfer() {
    if (m_added) curl_multi_remove_handle(m_multi, m_easy);
    curl_easy_cleanup(m_easy);
    curl_multi_cleanup(m_multi);
  }

  bool Start(const std::string& address, const std::string& range, bool headOnly) {
    if (!m_easy || !m_multi) return false;
    m_address = WireAddress(address);
    curl_easy_setopt(m_easy, CURLOPT_URL, m_address.c_str());
    // Every connection (each redirect, ftp data) is checked before it is made.
    curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
    curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETDATA, this);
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
  // A connection was refused because it led to the site itself.
  bool ReachedSite() const { return m_reachedSite; }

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

  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* a) {
    auto* t = static_cast<Transfer*>(self);
    if (SiteAddress(&a->addr, t->m_sitePorts)) {
      t->m_reachedSite = true;
      return CURL_SOCKET_BAD;
    }
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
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
  const std::vector<int> m_sitePorts;
  std::string m_address;
  bool m_reachedSite = false;
  bool m_added = false;
  bool m_done = false;
  bool m_paused = false;
  CURLcode m_result = CURLE_OK;
  std::string m_buf;
  size_t m_pos = 0;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_errorText;
};

}  // namespace upstream
}  // namespace lzsite
