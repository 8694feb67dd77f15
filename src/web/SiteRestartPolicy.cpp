/*
 * Turns each end of a site into either a pause before restarting it or no restart. The attempt
 * count and the give-up flag carry over between calls, so OnEnded must be called once for every
 * end.
 */
#include "web/SiteRestartPolicy.h"

#include <algorithm>

namespace lz {

SiteRestartPolicy::SiteRestartPolicy(bool startedByBox, Settings settings)
    : m_startedByBox(startedByBox), m_settings(settings) {}

std::optional<int> SiteRestartPolicy::OnEnded(std::int64_t ranMs) {
  if (!m_startedByBox || m_gaveUp) return std::nullopt;
  if (ranMs >= m_settings.stableMs) m_attempts = 0;
  if (m_attempts >= m_settings.maxAttempts) {
    m_gaveUp = true;
    return std::nullopt;
  }
  // Doubling from the first pause, without overflow however many attempts.
  std::int64_t delay = std::max(0, m_settings.firstDelayMs);
  // With the defaults, attempt 3 doubles 500 to 1000, 2000 and then 4000, and attempt 4 reaches
  // 8000. The loop stops doubling at the cap, and the min below trims any overshoot.
  for (int i = 0; i < m_attempts && delay < m_settings.maxDelayMs; ++i) delay *= 2;
  ++m_attempts;
  return int(std::min<std::int64_t>(delay, m_settings.maxDelayMs));
}

}  // namespace lz
