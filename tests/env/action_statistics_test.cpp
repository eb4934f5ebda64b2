#include "env/action_statistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "seams/action_statistics.h"

namespace halden {
namespace {

// A thread's own count passes 2^32 whole, each time, for every kind. First in
// the file: the fresh thread then finds its own slot free.
TEST(ActionStatistics, AThreadsOwnCountCarriesPastTwoToTheThirtyTwo) {
  for (int k = 0; k < kCountedKinds; ++k) {
    SCOPED_TRACE(k);
    const Counted what = static_cast<Counted>(k);
    bool own_slot = false;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    std::uint64_t other_before = 0;
    std::uint64_t other_after = 0;
    const Counted other = static_cast<Counted>((k + 1) % kCountedKinds);
    std::thread([&] {
      // Twice: the second carry starts from a high half that is not 0.
      for (int round = 0; round < 2; ++round) {
        own_slot = MoveOwnCountNearCarryForTesting(what);
        if (!own_slot) return;
        before = ReadStatistics()[what];
        other_before = ReadStatistics()[other];
        for (int i = 0; i < 40; ++i) CountAction(what);
        after = ReadStatistics()[what];
        other_after = ReadStatistics()[other];
        if (after - before != 40) return;
      }
    }).join();
    ASSERT_TRUE(own_slot);
    EXPECT_EQ(after - before, 40u);
    EXPECT_GE(after, std::uint64_t{1} << 33);  // two carries of this thread's slot alone
    EXPECT_EQ(other_after, other_before);
  }
}

// Threads come and go, and Wine never soon hands an id out again: each gives
// its slot back as it ends, so a later one still counts in a slot of its own
// and what the ended ones counted stays in the totals. Before the test of
// many threads, which leaves slots to ids that this one does not use.
TEST(ActionStatistics, AnEndedThreadsSlotPassesOnWithItsCounts) {
  using namespace statistics_detail;
  const std::uint64_t before = ReadStatistics()[Counted::kRejected];
  constexpr int kIds = 4 * kSlots;
  for (int i = 0; i < kIds; ++i) {
    SCOPED_TRACE(i);
    // Multiples of four, as Windows gives, far from this process's own.
    const std::uint32_t id = 0x40000000u + 4u * static_cast<std::uint32_t>(i);
    CountAwayFromHome(id, HomeSlot(id), static_cast<int>(Counted::kRejected));
    int owned = 0;
    for (const auto& owner : g_owners) owned += owner.load() == id;
    EXPECT_EQ(owned, 1) << "counted through a shared slot";
    ReleaseCountingSlot(id);
    for (const auto& owner : g_owners) EXPECT_NE(owner.load(), id);
  }
  EXPECT_EQ(ReadStatistics()[Counted::kRejected] - before, static_cast<std::uint64_t>(kIds));
}

// Threads that count at once lose nothing, and each kind keeps its own count,
// also where threads share a slot: there are more threads than slots. The totals are process-wide, so the test looks at what it added.
TEST(ActionStatistics, CountsFromManyThreadsAddUpPerKind) {
  const StatisticsTotals before = ReadStatistics();
  constexpr int kThreads = 72;
  constexpr int kRounds = 3000;
  std::vector<std::thread> threads;
  // All alive before any counts: an ended thread's id (and its slot) may pass
  // to the next, and the shared slots are taken only by more live threads.
  std::atomic<int> started{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&started] {
      started.fetch_add(1);
      while (started.load() < kThreads) std::this_thread::yield();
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
