#include "update/Downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

#include "web/UrlParts.h"
#include "web/PageAccess.h"

namespace lz {
namespace {

constexpr long kReceiveBuffer = 512 * 1024;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Text WithoutBlanks(const Text& s) {
  Text out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && FindNoCase(s.substr(0, prefix.size()), prefix) == 1;
}

// Where the request goes. http addresses are rebuilt from their host, port
// and path; https addresses go as written so TLS checks the named host.
Text RequestUrl(const Text& address) {
  if (StartsWithNoCase(address, "https://")) return address;
  Text host = UrlHost(address);
  int port = UrlPort(address);
  Text url = "http://" + host;
  if (port != 80) url += ":" + std::to_string(port);
  return url + UrlPath(address);
}

// True when the folder of `path` has room for `bytes` more (with a margin
// for the file system's own bookkeeping), or when that cannot be told.
bool FitsOnDisk(const Text& path, int64_t bytes) {
  const size_t slash = path.rfind('/');
  const Text folder = slash == Text::npos ? Text(".") : slash == 0 ? Text("/") : path.substr(0, slash);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return true;
  const unsigned __int128 room = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  constexpr int64_t kMargin = 1 << 20;
  return room >= static_cast<unsigned __int128>(bytes) + kMargin;
}

struct Transfer {
  DownloadRequest* request = nullptr;
  DownloadProgress* progress = nullptr;
  Text headers;  // headers of the latest response; a new status line starts over
  bool headersDone = false;
  int fd = -1;
  int64_t start = 0;

  bool Cancelled() const { return request->cancel && request->cancel->load(); }

  // Creates the destination (replacing it) once the answer's headers are in,
  // when the announced body is within the size cap and fits on the disk.
  bool OpenDestination() {
    if (fd >= 0) return true;
    const int64_t length = request->contentLength;
    if (request->maxBytes > 0 && length > request->maxBytes) {
      request->stop = DownloadRequest::Stop::TooLarge;
      return false;
    }
    if (length > 0 && !FitsOnDisk(request->destination, length)) {
      request->stop = DownloadRequest::Stop::NoSpace;
      return false;
    }
    start = NowMs();
    fd = ::open(request->destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    request->fileWritten = fd >= 0;
    return fd >= 0;
  }
};

int64_t ContentLengthOf(const Text& headers) {
  for (const Text& line : Split(headers, "\r\n")) {
    if (!StartsWithNoCase(line, "content-length:")) continue;
    int64_t n = 0;
    bool digits = false;
    for (size_t i = 15; i < line.size(); ++i) {
      char c = line[i];
      if (c == ' ' || c == '\t') {
        if (digits) break;
        continue;
      }
      if (c < '0' || c > '9') return digits ? n : -1;
      if (n > (INT64_MAX - 9) / 10) return -1;
      n = n * 10 + (c - '0');
      digits = true;
    }
    return digits ? n : -1;
  }
  return -1;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->headersDone = false;
    int status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    t->request->status = status;
  }
  t->headers.append(line);
  if (line == "\r\n" || line == "\n") {
    t->headersDone = true;
    t->request->contentLength = ContentLengthOf(t->headers);
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Without a Content-Length nothing is written at all.
  if (t->request->contentLength < 0 || t->Cancelled()) return 0;
  if (t->fd < 0) {
    t->progress->total = t->request->contentLength;
    if (!t->OpenDestination()) return 0;
  }
  // A server may send more than it announced: the cap holds for what arrives.
  if (t->request->maxBytes > 0 && t->request->received + static_cast<int64_t>(n) > t->request->maxBytes) {
    t->request->stop = DownloadRequest::Stop::TooLarge;
    return 0;
  }
  // Each piece the connection hands over (at most the receive buffer) goes
  // to the file in one write: the body is never held whole, and big writes
  // keep a large download as fast as the disk allows.
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  t->request->received += static_cast<int64_t>(n);
  t->progress->received = t->request->received;
  const int64_t elapsed = NowMs() - t->start;
  t->progress->elapsed = elapsed == 0 ? 10 : elapsed;
  return n;
}

int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->Cancelled() ? 1 : 0;
}

// Appends `line` + CR LF unless the header text already names the field
// (searched without regard to case).
void AddDefaultHeader(Text& headers, std::string_view field, const Text& line) {
  if (FindNoCase(headers, field) < 0) headers += line + "\r\n";
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

void WaitWithMessages(int milliseconds) {
  const int64_t end = NowMs() + milliseconds;
  // Only a thread with an event dispatcher has events to let through.
  const bool hasEvents = QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread());
  if (!hasEvents) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (NowMs() < end);
}

void DownloadWorker(DownloadRequest& request, DownloadProgress& progress) {
  static CurlGlobal global;
  if (request.blockSize <= 0) request.blockSize = 10240;
  const Text method = ToUpperAscii(request.method);
  const bool post = method == "POST";
  if (!method.empty() && method != "GET" && !post) return;

  CURL* curl = curl_easy_init();
  if (!curl) return;

  Text headers = request.extraHeaders;
  if (!headers.empty() && !headers.ends_with("\r\n")) headers += "\r\n";
  AddDefaultHeader(headers, "Accept: ",
                   "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                   "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*");
  AddDefaultHeader(headers, "Referer: ", "Referer: " + request.address);
  AddDefaultHeader(headers, "Accept-Language: ", "Accept-Language: zh-cn");
  if (post) {
    AddDefaultHeader(headers, "Content-Type: ", "Content-Type: application/x-www-form-urlencoded");
    headers += "Content-Length: " + std::to_string(request.postData.size()) + "\r\n";
  }
  curl_slist* list = nullptr;
  for (const Text& line : Split(headers, "\r\n"))
    if (!line.empty()) list = curl_slist_append(list, line.c_str());
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip for a POST body

  Transfer t;
  t.request = &request;
  t.progress = &progress;

  const Text url = RequestUrl(request.address);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kDownloadUserAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Cookies the answer sets go to the box's one cookie store, and the
  // stored ones are sent.
  if (void* share = PageAccessCookieShare()) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  // A server that stops sending, or drips, must not hold the download
  // forever: an overall deadline and a minimum rate, when given.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  const bool rateRule = request.minBytesPerSecond > 0 && request.minRateSeconds > 0;
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, rateRule ? request.minBytesPerSecond : 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, rateRule ? request.minRateSeconds : 60L);
  if (request.deadlineSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.deadlineSeconds);
  if (request.maxBytes > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBytes));
  // Pieces of the body: the block size, but at least 512 KiB, so that a
  // large download is not slowed by small reads and writes.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, std::clamp<long>(request.blockSize, kReceiveBuffer, CURL_MAX_READ_SIZE));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const bool httpAddress = !StartsWithNoCase(request.address, "https://");
  if (httpAddress && !WithoutBlanks(request.proxy).empty())
    curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
  if (!WithoutBlanks(request.userName).empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.userName.c_str());
    if (!WithoutBlanks(request.password).empty()) curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
  }
  if (post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postData.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.postData.data());
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (!request.method.empty() && request.method != "GET")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_FILESIZE_EXCEEDED) request.stop = DownloadRequest::Stop::TooLarge;
  if (rc == CURLE_OPERATION_TIMEDOUT) request.stop = DownloadRequest::Stop::TooSlow;
  // An answer with a Content-Length but no body bytes still makes its file.
  if (t.headersDone && request.contentLength >= 0 && t.fd < 0 && !t.Cancelled() &&
      request.stop == DownloadRequest::Stop::None &&
      (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR)) {
    progress.total = request.contentLength;
    if (t.OpenDestination()) progress.elapsed = 10;
  }
  bool fileOk = true;
  if (t.fd >= 0) fileOk = ::close(t.fd) == 0;
  request.transferOk = rc == CURLE_OK && fileOk;
  // The headers are the result of a download that got as far as its body;
  // an answer without a Content-Length ends before that.
  if (t.headersDone && request.contentLength >= 0) request.result = t.headers.size() <= 1024 ? t.headers : Text();

  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
}

DownloadRequest DownloadWithProgress(const Text& address, const Text& destination, const ProgressCallback& callback,
                                     const DownloadOptions& options) {
  DownloadProgress own;
  DownloadProgress& progress = options.progress ? *options.progress : own;
  progress.total = 0;
  progress.received = 0;
  progress.elapsed = 0;
  progress.reserved = 0;
  DownloadRequest request;
  request.address = address;
  request.method = options.method;
  request.proxy = options.proxy;
  request.userName = options.userName;
  request.password = options.password;
  request.extraHeaders = options.extraHeaders;
  request.postData = options.postData;
  request.destination = destination;
  request.blockSize = options.blockSize <= 0 ? 10240 : options.blockSize;
  request.cancel = options.cancel;
  request.maxBytes = options.maxBytes;
  request.deadlineSeconds = options.deadlineSeconds;
  request.minBytesPerSecond = options.minBytesPerSecond;
  request.minRateSeconds = options.minRateSeconds;

  std::atomic<bool> done{false};
  std::thread worker([&] {
    DownloadWorker(request, progress);
    done = true;
  });
  auto report = [&] {
    if (callback) callback(progress.total, progress.received, progress.elapsed, progress.reserved);
  };
  do {
    report();
    WaitWithMessages(10);
  } while (!done);
  worker.join();
  report();
  return request;
}

}  // namespace lz
