#pragma once
// Counters of one running download. The download thread writes them and
// the driver's thread reads them while it polls; each is a whole 64-bit
// value, so files of 2 GiB and more count right.
#include <atomic>
#include <cstdint>
#include <functional>

namespace lz {

struct DownloadProgress {
  std::atomic<int64_t> total{0};     // Content-Length, 0 until known
  std::atomic<int64_t> received{0};  // bytes written to the destination
  std::atomic<int64_t> elapsed{0};   // ms since the destination was created; never 0 once reading began
  std::atomic<int64_t> reserved{0};  // always 0
};

// Progress report: (total, received, elapsed ms, reserved).
using ProgressCallback = std::function<void(int64_t total, int64_t received, int64_t elapsed, int64_t reserved)>;

}  // namespace lz
