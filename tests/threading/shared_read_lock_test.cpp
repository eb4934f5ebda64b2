#include "threading/shared_read_lock_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace halden {
namespace {

TEST(SharedReadLock, ReadersNeverSeeAHalfDoneWriteAndTheWriterIsNeverStarved) {
  SharedReadLock lock;
  // The writer keeps the two equal; a reader inside the lock must never see them differ.
  volatile long first = 0;
  volatile long second = 0;
  std::atomic<bool> stop{false};
  std::atomic<long> torn{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 12; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        lock.Lock();
        const long a = first;
        SwitchToThread();  // widen the window a writer would have to slip into
        const long b = second;
        lock.Unlock();
        if (a != b) torn.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  const int kWrites = 300;
  for (int i = 0; i < kWrites; ++i) {
    ExclusiveGuard guard(lock);
    first = first + 1;
    SwitchToThread();
    second = second + 1;
  }
  stop.store(true);
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, kWrites);
  EXPECT_EQ(second, kWrites);
  EXPECT_GT(reads.load(), 0);
}

TEST(SharedReadLock, ReadersHoldItTogether) {
  SharedReadLock lock;
  std::atomic<int> arrived{0};
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      lock.Lock();
      arrived.fetch_add(1);
      const int now = inside.fetch_add(1) + 1;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Each stays until all four have come in (bounded, so a broken lock fails instead of hanging).
      for (int i = 0; i < 30000 && arrived.load() < 4; ++i) Sleep(1);
      inside.fetch_sub(1);
      lock.Unlock();
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(most.load(), 4);
}

}  // namespace
}  // namespace halden
