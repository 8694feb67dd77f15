#include "web/PageAccess.h"

#include <curl/curl.h>
#include <sys/mman.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "web/TextEncodings.h"
#include "text/Percent.h"
#include "web/UrlParts.h"

namespace lz {
namespace {

const char* const kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const char* const kAcceptLine =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
const char* const kAcceptLanguageLine = "Accept-Language: zh-cn\r\n";
constexpr std::size_t kHeaderBuffer = 2048;

std::mutex g_settingsMutex;
PageAccessSettings g_limits;
NoticeHandler g_notice;

// The process-wide cookie store: one curl share handle that every request
// attaches to. Its lock callbacks make it safe should a fetch ever run off
// the UI thread.
std::array<std::mutex, CURL_LOCK_DATA_LAST> g_shareLocks;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { g_shareLocks[size_t(data)].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { g_shareLocks[size_t(data)].unlock(); }

CURLSH* CookieShare() {
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* s = curl_share_init();
    if (s) {
      curl_share_setopt(s, CURLSHOPT_LOCKFUNC, LockShare);
      curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, UnlockShare);
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    return s;
  }();
  return share;
}

Text Trim(const Text& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == Text::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Bytes a URL may not carry raw are percent-escaped; "#" too, so that the
// whole object reaches the server rather than being taken as a fragment.
Text EscapeForUrl(const Text& s) {
  return PercentEscape(s, [](unsigned char c) {
    return c <= 0x20 || c >= 0x7F || std::string_view("#\"<>\\^`{|}").find(char(c)) != std::string_view::npos;
  });
}

// A large body is written once, front to back: backing it with huge pages
// saves thousands of page faults.
void AdviseHugePages(Text& buffer) {
  constexpr uintptr_t kHuge = 2u << 20;
  if (buffer.capacity() < 2 * kHuge) return;
  auto begin = (reinterpret_cast<uintptr_t>(buffer.data()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(buffer.data()) + buffer.capacity()) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

struct Transfer {
  CURL* easy = nullptr;
  Text body;
  size_t taken = 0;  // bytes of body already handed over (TakePieces)
  bool sized = false;
  Text headers;  // raw headers of the latest response
  std::size_t maxBody = 0;
  std::chrono::steady_clock::time_point lastEvents{};
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->sized) {
    // Room for the announced length at once, instead of regrowing a large
    // body again and again.
    t->sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      t->body.reserve(std::min<size_t>(size_t(length), t->maxBody));
      AdviseHugePages(t->body);
    }
  }
  if (t->body.size() + n > t->maxBody) {
    t->body.append(data, t->maxBody - std::min(t->body.size(), t->maxBody));
    return 0;  // ends the transfer: the body stops at the cap
  }
  t->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  Text line(data, n);
  // A status line starts a new response (after a redirect or a 100
  // Continue): only the final response's headers are kept.
  if (line.compare(0, 5, "HTTP/") == 0) t->headers.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  t->headers += line + "\r\n";
  return n;
}

// Hands what has arrived over, letting the UI process its pending events
// first. Within one millisecond of the last processing it goes without, so a
// fast local transfer is not slowed by thousands of empty event-loop passes,
// and a busy UI is given one pass per batch of body rather than one per
// piece; a slow transfer processes events before practically every read.
void TakePieces(Transfer& t) {
  if (t.taken >= t.body.size()) return;
  if (std::chrono::steady_clock::now() - t.lastEvents >= std::chrono::milliseconds(1)) {
    QCoreApplication::processEvents();
    t.lastEvents = std::chrono::steady_clock::now();
  }
  t.taken = t.body.size();
}

Text BadMethodNotice() {
  return FromQString(QStringLiteral("【网页_访问】命令的第二个【访问方式】参数有误,请返回修改"));
}

}  // namespace

void SetPageAccessSettings(const PageAccessSettings& limits) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_limits = limits;
}

PageAccessSettings GetPageAccessSettings() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_limits;
}

void SetNoticeHandler(NoticeHandler handler) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_notice = std::move(handler);
}

int RaiseNotice(const Text& text, int style) {
  return RaiseNotice(text, style, FromQString(QStringLiteral("友情提醒")));
}

int RaiseNotice(const Text& text, int style, const Text& title) {
  NoticeHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    handler = g_notice;
  }
  return handler ? handler(text, style, title) : 0;
}

Text 网页_访问(Text& address, int 访问方式, const Text& proxy, Text* extraHeaders, const Text& postData,
               const Text& cookie, int bodyConversion, Text* responseHeaders) {
  address = Trim(address);
  if (访问方式 != 0 && 访问方式 != 1) {
    RaiseNotice(BadMethodNotice());
    return {};
  }
  const bool post = 访问方式 == 1;
  const bool secure = address.compare(0, 8, "https://") == 0;
  if (address.compare(0, 7, "http://") != 0 && !secure) {
    address = "http://" + address;
  }
  const Text host = UrlHost(address);
  const Text path = UrlPath(address);
  const int port = UrlPort(address);

  // The header block: the caller's lines first, then each default line
  // the caller did not give (searches ignore case).
  Text block = extraHeaders ? *extraHeaders : Text();
  if (FindNoCase(block, "Accept: ") < 0) block += kAcceptLine;
  if (FindNoCase(block, "Referer: ") < 0) block += "Referer: " + address + "\r\n";
  if (FindNoCase(block, "Accept-Language: ") < 0) block += kAcceptLanguageLine;
  if (post && !postData.empty()) {
    block += "Content-Type: application/x-www-form-urlencoded\r\n";
    block += "Content-Length: " + std::to_string(postData.size()) + "\r\n";
  }
  const size_t cookieAt = block.size();
  if (!cookie.empty()) block += "Cookie: " + cookie + "\r\n\r\n";
  if (extraHeaders) *extraHeaders = block;

  Text noResponse(kHeaderBuffer, ' ');
  CURLSH* share = CookieShare();
  CURL* easy = curl_easy_init();
  if (!easy) {
    if (responseHeaders) *responseHeaders = noResponse;
    return {};
  }

  // Secure addresses go to curl as written (it finds their port); plain
  // ones are rebuilt from the host, port and object found above.
  Text url = secure ? EscapeForUrl(address)
                    : "http://" + host + (port > 0 ? ":" + std::to_string(port) : Text()) + EscapeForUrl(path);

  // Our own Cookie line goes through curl's cookie option, which merges it
  // with the stored cookies into one header.
  curl_slist* lines = nullptr;
  for (const Text& line : Split(Text(block, 0, cookieAt), "\r\n"))
    if (!line.empty()) lines = curl_slist_append(lines, line.c_str());
  lines = curl_slist_append(lines, "Expect:");
  if (post && FindNoCase(block, "Content-Type:") < 0) lines = curl_slist_append(lines, "Content-Type:");

  const PageAccessSettings limits = GetPageAccessSettings();
  Transfer t;
  t.easy = easy;
  t.maxBody = limits.maxBodyBytes;

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, limits.maxRedirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.minBytesPerSecond);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  if (limits.deadlineSeconds > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits.deadlineSeconds);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.trustedCertificates.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, limits.trustedCertificates.c_str());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
  if (!cookie.empty()) curl_easy_setopt(easy, CURLOPT_COOKIE, cookie.c_str());
  // The proxy serves plain http only; an empty proxy also keeps curl from
  // taking one from the environment.
  const Text proxyHost = ReplaceAll(proxy, " ", "");
  const Text proxyAddress = (!secure && !proxyHost.empty()) ? "http://" + proxyHost : Text();
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyAddress.c_str());
  if (post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postData.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postData.data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);

  // Driven through a multi handle so that the UI keeps processing events
  // while the server is slow to answer, and never from inside a curl
  // callback (a nested handler may start a fetch of its own).
  CURLM* multi = curl_multi_init();
  if (multi && curl_multi_add_handle(multi, easy) == CURLM_OK) {
    int running = 1;
    for (;;) {
      CURLMcode mc = curl_multi_perform(multi, &running);
      TakePieces(t);
      if (mc != CURLM_OK || running == 0) break;
      int ready = 0;
      curl_multi_poll(multi, nullptr, 0, 50, &ready);
      if (ready == 0) QCoreApplication::processEvents();
    }
    TakePieces(t);
    curl_multi_remove_handle(multi, easy);
  }
  if (multi) curl_multi_cleanup(multi);
  curl_easy_cleanup(easy);
  curl_slist_free_all(lines);

  if (responseHeaders)
    *responseHeaders = (t.headers.empty() || t.headers.size() >= kHeaderBuffer) ? noResponse : t.headers;

  Text body = std::move(t.body);
  if (bodyConversion == 1) body = Utf8ToGbk(body);
  if (bodyConversion == 2) body = Big5ToSimplifiedGbk(body);
  return body;
}

Text FetchPageText(const Text& address) {
  Text a = address;
  return 网页_访问(a);
}

void* PageAccessCookieShare() { return CookieShare(); }

}  // namespace lz
