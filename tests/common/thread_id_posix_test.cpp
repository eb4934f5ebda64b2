#include "common/thread_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace halden {
namespace {

// As on Windows: threads that run at once have different ids, and the id of
// a thread that has ended is handed out again.
TEST(CurrentThreadId, LiveThreadsDifferAndAnEndedThreadsIdComesBack) {
  constexpr int kThreads = 12;
  const std::uint32_t main_id = CurrentThreadId();
  std::vector<std::uint32_t> ids(kThreads);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ids[t] = CurrentThreadId();
      EXPECT_EQ(CurrentThreadId(), ids[t]);
      // All of them alive at once before any ends.
      started.fetch_add(1);
      while (started.load() < kThreads) std::this_thread::yield();
    });
  }
  for (std::thread& t : threads) t.join();
  const std::set<std::uint32_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(distinct.count(main_id), 0u) << "the main thread runs too";
  EXPECT_EQ(CurrentThreadId(), main_id);

  std::uint32_t later = 0;
  std::thread([&] { later = CurrentThreadId(); }).join();
  EXPECT_EQ(distinct.count(later), 1u) << later;
}

}  // namespace
}  // namespace halden
