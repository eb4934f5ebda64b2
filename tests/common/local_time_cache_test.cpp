#include "common/local_time_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace halden {
namespace {

// A different, recognisable local time for every second.
LocalTime Expected(std::uint64_t second) {
  LocalTime t;
  t.year = 1601 + static_cast<int>(second % 1000);
  t.month = 1 + static_cast<int>(second % 12);
  t.day = 1 + static_cast<int>(second % 28);
  t.hour = static_cast<int>(second % 24);
  t.minute = static_cast<int>(second % 60);
  t.second = static_cast<int>(second / 7 % 60);
  return t;
}

bool Same(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

TEST(LocalTimeCacheTest, FindsOnlyTheSecondKept) {
  LocalTimeCache cache;
  LocalTime found;
  EXPECT_FALSE(cache.Find(1, found));
  EXPECT_FALSE(cache.Find(13'300'000'000ull, found));

  const std::uint64_t kept = 13'300'000'005ull;  // above 2^32: both halves count
  cache.Keep(kept, Expected(kept));
  ASSERT_TRUE(cache.Find(kept, found));
  EXPECT_TRUE(Same(found, Expected(kept)));
  EXPECT_EQ(found.year, Expected(kept).year);

  const std::uint64_t others[] = {kept - 1, kept + 1, kept & 0xFFFFFFFFull, kept + (1ull << 32)};
  for (const std::uint64_t other : others) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(cache.Find(other, found));
  }

  cache.Keep(kept + 1, Expected(kept + 1));
  EXPECT_FALSE(cache.Find(kept, found));
  ASSERT_TRUE(cache.Find(kept + 1, found));
  EXPECT_TRUE(Same(found, Expected(kept + 1)));
}

// Threads keep and find seconds at once: whatever a reader finds is the
// entry of the second it asked for, never parts of two.
TEST(LocalTimeCacheTest, ReadersNeverSeeAMixUnderConcurrentKeeps) {
  LocalTimeCache cache;
  std::atomic<long> hits{0};
  std::atomic<long> wrong{0};
  const unsigned threads = 8;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      long my_hits = 0;
      long my_wrong = 0;
      for (std::uint64_t i = 0; i < 200'000; ++i) {
        // Neighbouring threads ask for the same few seconds, so entries are
        // replaced while others read them.
        const std::uint64_t second = 4'294'967'000ull + (i / 64 + t % 2) % 700;
        LocalTime found;
        if (cache.Find(second, found)) {
          ++my_hits;
          if (!Same(found, Expected(second))) ++my_wrong;
        } else {
          cache.Keep(second, Expected(second));
        }
      }
      hits += my_hits;
      wrong += my_wrong;
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
}  // namespace halden
