#pragma once
// The texts the update window shows for one progress report.
#include <cstdint>

#include "web/GbkText.h"

namespace lz {

struct DownloadProgressText {
  Text size;                // "512KB/2048KB"
  Text speed;               // "100KB/s"; meaningful only when speedValid
  bool speedValid = false;  // false while nothing has been timed yet
  Text elapsed;             // "5秒"
  Text remaining;           // "0时0分15秒", or "正在计算..." while the speed is unknown
  int percent = 0;          // 0..100
};

// Formats a report: sizes in KB with up to two decimals, speed in KB/s
// rounded to two decimals (halves upward), remaining time in whole seconds.
DownloadProgressText FormatDownloadProgress(int64_t total, int64_t received, int64_t elapsedMs);

// A number written with at most two decimals, trailing zeros dropped.
Text TwoDecimals(double value);

}  // namespace lz
