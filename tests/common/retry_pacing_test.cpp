#include "common/retry_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace halden {
namespace {

TEST(RetryPacing, BackOffDoublesFromASecondToAMinuteAndASuccessEndsIt) {
  RetryPacing pacing;
  EXPECT_TRUE(pacing.Due(0));
  // Failure n waits 1, 2, 4, ... s, never more than 60 s.
  const std::uint32_t delays[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  std::uint32_t now = 0xFFFFE000u;  // the tick count wraps during the run
  for (std::uint32_t delay : delays) {
    SCOPED_TRACE(delay);
    pacing.Failed(now);
    EXPECT_FALSE(pacing.Due(now));
    EXPECT_FALSE(pacing.Due(now + delay - 1));
    EXPECT_TRUE(pacing.Due(now + delay));
    now += delay;
  }
  EXPECT_EQ(pacing.failures(), 9u);
  pacing.Succeeded();
  EXPECT_EQ(pacing.failures(), 0u);
  EXPECT_TRUE(pacing.Due(now));
  pacing.Failed(now);
  EXPECT_FALSE(pacing.Due(now + 999));
  EXPECT_TRUE(pacing.Due(now + 1000));
}

}  // namespace
}  // namespace halden
