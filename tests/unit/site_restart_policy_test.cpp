// When the box starts its site again: growing pauses up to a cap, a limit of
// restarts in a row, a fresh count after a good run, and never a site the
// box did not start.
#include "web/SiteRestartPolicy.h"

#include <gtest/gtest.h>

#include <vector>

using lz::SiteRestartPolicy;

namespace {

std::vector<int> Pauses(SiteRestartPolicy& p, int times, std::int64_t ranMs = 0) {
  std::vector<int> out;
  for (int i = 0; i < times; ++i) {
    const auto d = p.OnEnded(ranMs);
    out.push_back(d ? *d : -1);
  }
  return out;
}

}  // namespace

TEST(SiteRestartPolicy, PausesGrowToTheCapThenTheBoxGivesUpForGood) {
  SiteRestartPolicy p(true);
  EXPECT_EQ(Pauses(p, 8), (std::vector<int>{500, 1000, 2000, 4000, 8000, 8000, 8000, 8000}));
  EXPECT_FALSE(p.GaveUp());
  EXPECT_EQ(p.OnEnded(0), std::nullopt);
  EXPECT_TRUE(p.GaveUp());
  // Even a long run after giving up brings no restart: the user was told.
  EXPECT_EQ(p.OnEnded(10'000'000), std::nullopt);
}

TEST(SiteRestartPolicy, AGoodRunStartsTheCountAfresh) {
  SiteRestartPolicy p(true, {.firstDelayMs = 100, .maxDelayMs = 1000, .maxAttempts = 3, .stableMs = 5000});
  EXPECT_EQ(Pauses(p, 3, 4999), (std::vector<int>{100, 200, 400}));
  EXPECT_EQ(p.Attempts(), 3);
  EXPECT_EQ(Pauses(p, 2, 5000), (std::vector<int>{100, 100}));
  EXPECT_EQ(Pauses(p, 3, 10), (std::vector<int>{200, 400, -1}));
  EXPECT_TRUE(p.GaveUp());
}

TEST(SiteRestartPolicy, ASiteTheBoxDidNotStartIsNeverRestarted) {
  SiteRestartPolicy p(false);
  EXPECT_EQ(Pauses(p, 3, 100000), (std::vector<int>{-1, -1, -1}));
  EXPECT_FALSE(p.GaveUp());
}

TEST(SiteRestartPolicy, ManyAttemptsDoNotOverflowThePause) {
  SiteRestartPolicy p(true, {.firstDelayMs = 500, .maxDelayMs = 8000, .maxAttempts = 1000, .stableMs = 30000});
  const auto pauses = Pauses(p, 1000);
  for (int d : pauses) {
    EXPECT_GE(d, 500);
    EXPECT_LE(d, 8000);
  }
}
