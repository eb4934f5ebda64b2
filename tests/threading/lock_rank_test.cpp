// The lock order, checked as locks are taken: a thread may take a lock only
// when every ranked lock it holds comes before it, and never a ranked lock it
// already holds. Violations are reported to a handler, or abort.
#include "threading/lock_rank.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "threading/locker_std.h"

namespace halden {
namespace {

static_assert(kLockRankChecks, "the tests' builds check the lock ranks");

std::vector<LockRankViolation> g_seen;

void Record(const LockRankViolation& violation) { g_seen.push_back(violation); }

// Installs the recording handler for one test and puts the default back.
class RecordedViolations {
 public:
  RecordedViolations() : before_(SetLockRankViolationHandler(&Record)) { g_seen.clear(); }
  ~RecordedViolations() { SetLockRankViolationHandler(before_); }
  RecordedViolations(const RecordedViolations&) = delete;
  RecordedViolations& operator=(const RecordedViolations&) = delete;
  const std::vector<LockRankViolation>& seen() const { return g_seen; }

 private:
  LockRankViolationHandler before_;
};

// The locks a case takes and releases, by index.
enum Lock { kGuid, kDir, kLog, kOtherLog, kPlain, kLockCount };
struct Step {
  Lock lock;
  bool take;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<LockRankViolation> expected;
};

Step Take(Lock lock) { return {lock, true}; }
Step Release(Lock lock) { return {lock, false}; }

TEST(LockRank, TakingOutOfOrderIsReportedAndInOrderIsNot) {
  const Case cases[] = {
      {"outer then inner", {Take(kDir), Take(kLog), Release(kLog), Release(kDir)}, {}},
      {"inner then outer",
       {Take(kLog), Take(kDir), Release(kDir), Release(kLog)},
       {{LockRank::kInstallDir, LockRank::kLogger, false}}},
      {"two locks of one rank",
       {Take(kLog), Take(kOtherLog), Release(kOtherLog), Release(kLog)},
       {{LockRank::kLogger, LockRank::kLogger, false}}},
      {"a ranked lock taken again by its holder",
       {Take(kLog), Take(kLog), Release(kLog), Release(kLog)},
       {{LockRank::kLogger, LockRank::kLogger, true}}},
      {"the highest held counts, not the last taken",
       {Take(kLog), Take(kPlain), Take(kDir), Release(kDir), Release(kPlain), Release(kLog)},
       {{LockRank::kInstallDir, LockRank::kLogger, false}}},
      {"a released lock no longer counts",
       {Take(kGuid), Take(kLog), Release(kLog), Take(kDir), Release(kDir), Release(kGuid)},
       {}},
      {"released out of the order taken",
       {Take(kGuid), Take(kDir), Release(kGuid), Take(kLog), Release(kLog), Release(kDir)},
       {}},
      {"unranked locks are not checked",
       {Take(kPlain), Take(kLog), Take(kPlain), Release(kPlain), Release(kLog), Release(kPlain)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StdLocker locks[kLockCount] = {StdLocker(LockRank::kCompanionAttempt), StdLocker(LockRank::kInstallDir),
                                   StdLocker(LockRank::kLogger), StdLocker(LockRank::kLogger), StdLocker()};
    RecordedViolations violations;
    for (const Step& step : c.steps) {
      if (step.take) {
        locks[step.lock].Lock();
      } else {
        locks[step.lock].Unlock();
      }
    }
    ASSERT_EQ(violations.seen().size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(violations.seen()[i].wanted, c.expected[i].wanted);
      EXPECT_EQ(violations.seen()[i].held, c.expected[i].held);
      EXPECT_EQ(violations.seen()[i].again, c.expected[i].again);
    }
  }
}

// A lock that is not recursive (the construction lock) taken again by its
// holder would block for good: the check reports it before the lock is taken.
TEST(LockRank, ALockThatIsNotRecursiveTakenAgainIsReported) {
  RecordedViolations violations;
  const int lock = 0;
  NoteLockTaking(&lock, LockRank::kConstruction, false);
  NoteLockTaking(&lock, LockRank::kConstruction, false);
  NoteLockReleasing(&lock, LockRank::kConstruction);
  NoteLockReleasing(&lock, LockRank::kConstruction);
  ASSERT_EQ(violations.seen().size(), 1u);
  EXPECT_EQ(violations.seen()[0].wanted, LockRank::kConstruction);
  EXPECT_EQ(violations.seen()[0].held, LockRank::kConstruction);
  EXPECT_TRUE(violations.seen()[0].again);
}

TEST(LockRank, WhatAnotherThreadHoldsDoesNotCount) {
  StdLocker logger(LockRank::kLogger);
  StdLocker dir(LockRank::kInstallDir);
  RecordedViolations violations;
  {
    auto held = Acquire(logger);
    std::thread other([&] {
      auto guard = Acquire(dir);
      EXPECT_TRUE(violations.seen().empty());
    });
    other.join();
  }
  EXPECT_TRUE(violations.seen().empty());
}

TEST(LockRank, EveryRankHasAName) {
  for (auto rank : {LockRank::kUnranked, LockRank::kConstruction, LockRank::kCollectorInit,
                    LockRank::kCompanionAttempt, LockRank::kHeldReports, LockRank::kInstallDir, LockRank::kHostCache,
                    LockRank::kLogger}) {
    EXPECT_STRNE(LockRankName(rank), LockRankName(static_cast<LockRank>(0xFF)));
  }
}

#ifndef _WIN32
// Without a handler of its own a violation ends the process, naming both locks.
TEST(LockRankDeathTest, ByDefaultAViolationAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        StdLocker logger(LockRank::kLogger);
        StdLocker dir(LockRank::kInstallDir);
        auto held = Acquire(logger);
        auto wrong = Acquire(dir);
      },
      "lock rank violation: the installation directory's lock taken while holding the diagnostic log's lock");
}
#endif

}  // namespace
}  // namespace halden
