#pragma once
// One download job as the driver hands it to the download thread, and what
// the download thread hands back.
#include <atomic>
#include <cstdint>

#include "web/GbkText.h"

namespace lz {

struct DownloadRequest {
  // In.
  Text address;       // http://host[:port]/path (https:// also works, with certificate checks)
  Text method;        // "GET" or "POST" compared upper-cased; empty means GET
  Text proxy;         // proxy for http addresses; blank means a direct connection
  Text userName;      // sent when not blank
  Text password;      // sent when not blank
  Text extraHeaders;  // header lines, each ending in CR LF; defaults are appended for what is missing
  Text postData;      // body of a POST
  Text destination;   // file to write (replaced when it exists)
  int blockSize = 10240;
  const std::atomic<bool>* cancel = nullptr;  // set to stop the transfer early
  // Bounds; 0 means none. A body announced or arriving larger than maxBytes
  // is refused; the whole transfer ends after deadlineSeconds; it also ends
  // when fewer than minBytesPerSecond arrive over minRateSeconds.
  int64_t maxBytes = 0;
  long deadlineSeconds = 0;
  long minBytesPerSecond = 0;
  long minRateSeconds = 0;

  // Out.
  Text result;                 // raw response headers (status line included, CR LF lines), at most 1024 bytes
  int status = 0;              // HTTP status of the final response, 0 when none arrived
  int64_t contentLength = -1;  // Content-Length of the final response, -1 when it had none
  int64_t received = 0;        // body bytes written to the destination
  bool transferOk = false;     // the transfer ran to its end without a network, file or cancel error
  bool fileWritten = false;    // the destination was created
  // Why the transfer was ended on purpose, if it was.
  enum class Stop { None, TooLarge, NoSpace, TooSlow };
  Stop stop = Stop::None;

  // The body arrived whole: a 2xx answer whose every announced byte is on disk.
  bool Complete() const {
    return transferOk && fileWritten && status >= 200 && status < 300 && contentLength >= 0 &&
           received == contentLength;
  }
};

}  // namespace lz
