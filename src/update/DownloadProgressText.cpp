/*
 * Turns one progress report into display texts: KB sizes, a rounded KB/s speed, elapsed and
 * remaining time, and a clamped percentage.
 */
#include "update/DownloadProgressText.h"

#include <cmath>
#include <cstdio>

namespace lz {

// Trailing zeros are dropped, then a bare point: 2.50 gives "2.5" and 3.00 gives "3". A "-0" from
// tiny negatives becomes "0".
Text TwoDecimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  Text s = buf;
  if (s.find('.') != Text::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

DownloadProgressText FormatDownloadProgress(int64_t total, int64_t received, int64_t elapsedMs) {
  DownloadProgressText out;
  // Before anything was timed the speed is 0/0 or x/0: not a number.
  double speed = (static_cast<double>(received) * 1000.0 / 1024.0) / static_cast<double>(elapsedMs);
  if (std::isfinite(speed)) speed = std::floor(speed * 100.0 + 0.5) / 100.0;

  Text remaining;
  // A zero or NaN speed leaves remaining blank, so it shows 正在计算.... At 100 KB/s with 1638400 of
  // 1740800 bytes left to go, 1500 KB remain, which gives "0时0分15秒".
  if (speed > 0.0000001) {
    const double seconds = (static_cast<double>(total - received) / 1024.0) / speed;
    long long r = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    remaining = std::to_string(r / 3600) + FromQString(QStringLiteral("时")) + std::to_string((r / 60) % 60) +
                FromQString(QStringLiteral("分")) + std::to_string(r % 60) + FromQString(QStringLiteral("秒"));
  }
  out.size = TwoDecimals(static_cast<double>(received) / 1024.0) + "KB/" +
             TwoDecimals(static_cast<double>(total) / 1024.0) + "KB";
  out.speedValid = std::isfinite(speed);
  if (out.speedValid) out.speed = TwoDecimals(speed) + "KB/s";
  // Whole seconds, truncated: 5999 ms gives "5秒".
  out.elapsed = std::to_string(elapsedMs / 1000) + FromQString(QStringLiteral("秒"));
  out.remaining =
      remaining.find_first_not_of(' ') == Text::npos ? FromQString(QStringLiteral("正在计算...")) : remaining;
  if (total > 0) {
    const double pct = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    // Truncated, not rounded: 99.9 shows as 99.
    out.percent = pct <= 0 ? 0 : pct >= 100 ? 100 : static_cast<int>(pct);
  }
  return out;
}

}  // namespace lz
