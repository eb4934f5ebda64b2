// Versions published while readers read: whole versions only, none freed
// under a reader, each freed once. Long runs: HALDEN_STRESS_VERSIONS=N.
#include "threading/published.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>


namespace halden {
namespace {

constexpr std::uint32_t kAlive = 0xA11FE;

std::atomic<long> g_destroyed{0};
std::atomic<long> g_freed_while_read{0};

// Every field holds the version's number: a reader that saw two numbers saw a
// mix of two versions, one that saw the poison saw a freed one.
struct Version {
  explicit Version(std::uint32_t n) : number(n) {
    for (std::uint32_t& v : values) v = n;
  }
  ~Version() {
    if (readers.load() != 0) g_freed_while_read.fetch_add(1);
    alive = 0;
    for (std::uint32_t& v : values) v = ~number;
    g_destroyed.fetch_add(1);
  }
  std::uint32_t number;
  std::uint32_t alive = kAlive;
  std::atomic<int> readers{0};
  std::uint32_t values[16];
};

long VersionsWanted() {
  const char* text = std::getenv("HALDEN_STRESS_VERSIONS");
  const long wanted = text ? std::atol(text) : 0;
  return wanted > 0 ? wanted : 5000;
}

constexpr unsigned kReaders = 8;

// Until every reader has read once, so that the versions change under readers.
void WaitForReads(const std::atomic<long>& reads, long at_least) {
  while (reads.load() < at_least) std::this_thread::yield();
}

TEST(Published, ReadersSeeWholeVersionsAndNoneIsFreedUnderThem) {
  g_destroyed = 0;
  g_freed_while_read = 0;
  const long versions = VersionsWanted();
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::atomic<long> torn{0};
  std::atomic<long> dead{0};
  std::atomic<long> backwards{0};
  {
    Published<Version> published;
    published.Publish(std::make_unique<Version>(0));
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < kReaders; ++t) {
      readers.emplace_back([&, t] {
        std::uint32_t last = 0;
        for (long i = 0; !done.load(std::memory_order_relaxed); ++i) {
          const auto view = published.Read();
          view->readers.fetch_add(1);
          if (view->alive != kAlive) dead.fetch_add(1);
          for (const std::uint32_t v : view->values) {
            if (v != view->number) torn.fetch_add(1);
            // Widen the window a writer would have to slip into.
            if (((i + t) & 63) == 0) std::this_thread::yield();
          }
          // One thread's reads never go back to an older version.
          if (view->number < last) backwards.fetch_add(1);
          last = view->number;
          view->readers.fetch_sub(1);
          reads.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    WaitForReads(reads, static_cast<long>(readers.size()));
    for (long n = 1; n <= versions; ++n) {
      published.Publish(std::make_unique<Version>(static_cast<std::uint32_t>(n)));
      if (n % 16 == 0) std::this_thread::yield();
    }
    done = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(g_destroyed.load(), versions);  // all but the last, each once
  }
  EXPECT_EQ(g_destroyed.load(), versions + 1);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(dead.load(), 0);
  EXPECT_EQ(g_freed_while_read.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

TEST(Published, TheWriterWaitsForTheReaderOfTheOldVersion) {
  g_destroyed = 0;
  Published<Version> published;
  EXPECT_FALSE(published.Read());
  published.Publish(std::make_unique<Version>(1));
  std::atomic<bool> published_two{false};
  std::thread writer;
  {
    const auto view = published.Read();
    ASSERT_TRUE(view);
    writer = std::thread([&] {
      published.Publish(std::make_unique<Version>(2));
      published_two = true;
    });
    // The new version is in force as soon as the writer has published it...
    while (published.Read()->number != 2) std::this_thread::yield();
    // ...and the old one stays while this thread holds it, however long the writer waits.
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_FALSE(published_two.load());
    }
    EXPECT_EQ(view->alive, kAlive);
    EXPECT_EQ(view->number, 1u);
    EXPECT_EQ(g_destroyed.load(), 0);
  }
  writer.join();
  EXPECT_TRUE(published_two.load());
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(published.Read()->number, 2u);
}

}  // namespace
}  // namespace halden
