#include "threading/locker_cs_win.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "threading/locker.h"

namespace halden {
namespace {

// Bound for what must happen promptly, so that a broken lock fails instead of hanging.
constexpr DWORD kLongWaitMs = 30000;
// How long another thread is given to (wrongly) get into a held lock.
constexpr DWORD kIntrusionWindowMs = 100;

UniqueHandle NewEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TEST(JxLockerCSEx, OwningThreadTakesItAgain) {
  // Shared with the thread, which a lock that is not recursive would leave
  // blocked for good after the test has failed.
  struct State {
    JxLockerCSEx lock;
    UniqueHandle taken_twice = NewEvent();
  };
  auto state = std::make_shared<State>();
  // On a thread of its own, so that such a lock fails the test instead of blocking it.
  std::thread owner([state] {
    ILockerModeEx& locker = state->lock;
    auto outer = Acquire(locker);
    auto inner = Acquire(locker);
    SetEvent(state->taken_twice.get());
  });
  if (WaitForSingleObject(state->taken_twice.get(), kLongWaitMs) != WAIT_OBJECT_0) {
    owner.detach();
    FAIL() << "the owning thread could not take the lock a second time";
  }
  owner.join();
}

TEST(JxLockerCSEx, OtherThreadsWaitUntilEveryLockIsReleased) {
  JxLockerCSEx lock;
  ILockerModeEx& locker = lock;
  UniqueHandle trying = NewEvent();
  UniqueHandle acquired = NewEvent();

  locker.Lock();
  locker.Lock();
  std::thread other([&] {
    SetEvent(trying.get());
    auto guard = Acquire(locker);
    SetEvent(acquired.get());
  });
  ASSERT_EQ(WaitForSingleObject(trying.get(), kLongWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));

  EXPECT_EQ(WaitForSingleObject(acquired.get(), kIntrusionWindowMs),
            static_cast<DWORD>(WAIT_TIMEOUT));
  locker.Unlock();
  // Still held once by this thread.
  EXPECT_EQ(WaitForSingleObject(acquired.get(), kIntrusionWindowMs),
            static_cast<DWORD>(WAIT_TIMEOUT));
  locker.Unlock();
  EXPECT_EQ(WaitForSingleObject(acquired.get(), kLongWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
  other.join();
}

TEST(JxLockerCSEx, SerialisesUpdatesFromManyThreads) {
  JxLockerCSEx lock;
  ILockerModeEx& locker = lock;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  // Deliberately not atomic: only the lock keeps the updates whole.
  volatile long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = Acquire(locker);
        const long seen = counter;
        if ((i & 63) == 0) SwitchToThread();
        counter = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
}  // namespace halden
