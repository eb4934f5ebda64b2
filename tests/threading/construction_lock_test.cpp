// The construction lock is the outermost lock: taking it under another
// ranked lock is reported.
#include "threading/construction_lock_win.h"

#include <gtest/gtest.h>

#include <vector>

#include "threading/lock_rank.h"
#include "threading/locker_cs_win.h"

namespace halden {
namespace {

std::vector<LockRankViolation> g_seen;

void Record(const LockRankViolation& violation) { g_seen.push_back(violation); }

TEST(ConstructionLock, ComesBeforeEveryOtherRankedLock) {
  g_seen.clear();
  const LockRankViolationHandler before = SetLockRankViolationHandler(&Record);
  JxLockerCSEx logger(LockRank::kLogger);
  {
    auto construction = AcquireConstructionLock();
    auto log = Acquire(logger);
  }
  EXPECT_TRUE(g_seen.empty());
  {
    auto log = Acquire(logger);
    auto construction = AcquireConstructionLock();
  }
  SetLockRankViolationHandler(before);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].wanted, LockRank::kConstruction);
  EXPECT_EQ(g_seen[0].held, LockRank::kLogger);
  EXPECT_FALSE(g_seen[0].again);
}

}  // namespace
}  // namespace halden
