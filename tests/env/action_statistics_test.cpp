#include "env/action_statistics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace halden {
namespace {

// Threads that count at once lose nothing, and each kind keeps its own count,
// also where threads share a slot: there are more threads than slots. The totals are process-wide, so the test looks at what it added.
TEST(ActionStatistics, CountsFromManyThreadsAddUpPerKind) {
  const StatisticsTotals before = ReadStatistics();
  constexpr int kThreads = 72;
  constexpr int kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        // Kind k is counted k + 1 times per round.
        for (int k = 0; k < kCountedKinds; ++k) {
          for (int n = 0; n <= k; ++n) CountAction(static_cast<Counted>(k));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const StatisticsTotals after = ReadStatistics();
  for (int k = 0; k < kCountedKinds; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(after.counts[k] - before.counts[k], static_cast<std::uint64_t>(kThreads) * kRounds * (k + 1));
  }
}

}  // namespace
}  // namespace halden
