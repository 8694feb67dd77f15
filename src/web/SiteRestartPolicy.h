#pragma once
// When the box starts its own site again after it ended (a crash, a kill).
//
// Only a site the box started itself is ever started again; a site of the
// user's own, or one the user named, is used as it is. Restarts follow each
// other with a growing pause (0.5 s, 1 s, 2 s, ... up to a cap), so that a
// site that cannot run does not take the machine's time; after a number of
// restarts in a row that did not lead to a site that stays up, the box
// stops trying (and says so once). A site that ran for a while before it
// ended starts the count afresh.
#include <cstdint>
#include <optional>

namespace lz {

class SiteRestartPolicy {
 public:
  struct Settings {
    int firstDelayMs = 500;
    int maxDelayMs = 8000;
    int maxAttempts = 8;          // restarts in a row before the box gives up
    std::int64_t stableMs = 30000;  // a site up this long counts as a good run
  };

  SiteRestartPolicy(bool startedByBox, Settings settings);
  explicit SiteRestartPolicy(bool startedByBox) : SiteRestartPolicy(startedByBox, Settings{}) {}

  // The site ended (or a restart did not come up) `ranMs` after it was
  // started: the pause before starting it again, or nothing when it is not
  // to be started again.
  std::optional<int> OnEnded(std::int64_t ranMs);
  // True once the restarts in a row reached the limit.
  bool GaveUp() const { return m_gaveUp; }
  // Restarts in a row so far.
  int Attempts() const { return m_attempts; }

 private:
  bool m_startedByBox;
  Settings m_settings;
  int m_attempts = 0;
  bool m_gaveUp = false;
};

}  // namespace lz
