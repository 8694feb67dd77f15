#pragma once
// Downloads one HTTP resource into a file on a thread of its own while the
// calling thread reports progress every 10 ms.
#include <atomic>

#include "update/DownloadProgress.h"
#include "update/DownloadRequest.h"

namespace lz {

struct DownloadOptions {
  int blockSize = 0;  // 0: 10240
  Text method;
  Text proxy;
  Text userName;
  Text password;
  Text extraHeaders;
  Text postData;
  const std::atomic<bool>* cancel = nullptr;
  // Counters to use instead of the call's own (the process-wide ones).
  DownloadProgress* progress = nullptr;
  // Bounds, as in DownloadRequest (0: none). Without a rate rule a transfer
  // that receives nothing for 60 s ends.
  int64_t maxBytes = 0;
  long deadlineSeconds = 0;
  long minBytesPerSecond = 0;
  long minRateSeconds = 0;
};

// The request's user agent.
inline constexpr const char* kDownloadUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// Runs DownloadWorker on a new thread and calls `callback` with the counters
// every 10 ms (letting pending events of the calling thread run between
// calls) and once more after the worker has ended. Returns the finished
// request: result headers, status, lengths.
DownloadRequest DownloadWithProgress(const Text& address, const Text& destination, const ProgressCallback& callback,
                                     const DownloadOptions& options = {});

// The download thread's body: sends the request, and when the answer
// carries a Content-Length writes its body to the destination block by
// block, updating `progress`. Fills the request's out fields.
void DownloadWorker(DownloadRequest& request, DownloadProgress& progress);

// Waits `milliseconds`, letting pending events of the calling thread run.
void WaitWithMessages(int milliseconds);

}  // namespace lz
