#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/thread_id.h"
#include "common/win32.h"

namespace halden {
namespace {

// The id read from the thread's environment block is the system's, on the
// main thread and on threads that run at once.
TEST(CurrentThreadId, IsTheSystemsIdOnEveryThread) {
  EXPECT_EQ(CurrentThreadId(), GetCurrentThreadId());
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::uint32_t> ours(kThreads), systems(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ours[t] = CurrentThreadId();
      systems[t] = GetCurrentThreadId();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_NE(ours[t], 0u);
    EXPECT_EQ(ours[t], systems[t]);
  }
}

}  // namespace
}  // namespace halden
