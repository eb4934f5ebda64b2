#include "threading/actor_win.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

#include "common/scoped_handle_win.h"
#include "common/win32.h"

namespace halden {
namespace {

// Bound for what must happen promptly, so that a broken actor fails a test
// instead of hanging it.
constexpr DWORD kLongWaitMs = 30000;
// A stop limit of three waits.
constexpr DWORD kThreeWaitLimitMs = 3 * Actor::kStopWaitMs;

UniqueHandle NewEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }
bool IsSignalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
bool WaitFor(HANDLE h) { return WaitForSingleObject(h, kLongWaitMs) == WAIT_OBJECT_0; }
bool IsOpenHandle(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != FALSE;
}

// A handle of our own on the worker, which stays valid after Stop closes the actor's.
UniqueHandle DuplicateThread(HANDLE thread) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return UniqueHandle();
  }
  return UniqueHandle(copy);
}

DWORD ExitCode(HANDLE thread) {
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(thread, &code);
  return code;
}

void CreateMessageQueue() {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

int TakeQuitMessages() {
  int quits = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) ++quits;
  }
  return quits;
}

void ExpectIdle(const Actor& actor) {
  EXPECT_EQ(actor.thread(), nullptr);
  EXPECT_EQ(actor.thread_id(), 0u);
  EXPECT_EQ(actor.stop_event(), nullptr);
  EXPECT_EQ(actor.done_event(), nullptr);
}

// Runs a test's body on the worker and records what the worker saw.
class FnCallback final : public IActorCallBack {
 public:
  explicit FnCallback(std::function<void(Actor*)> body = {}) : body_(std::move(body)) {}

  void OnActivate(Actor* actor) override {
    ++entries;
    seen_actor = actor;
    seen_thread_id = GetCurrentThreadId();
    seen_stop_event = actor->stop_event();
    seen_done_event = actor->done_event();
    if (body_) body_(actor);
    SetEvent(returning.get());
  }

  // Read by the test only after an event handed over from the worker.
  LONG entries = 0;
  Actor* seen_actor = nullptr;
  DWORD seen_thread_id = 0;
  HANDLE seen_stop_event = nullptr;
  HANDLE seen_done_event = nullptr;
  UniqueHandle returning = NewEvent();

 private:
  std::function<void(Actor*)> body_;
};

// Lets a worker that a test left running end before the objects it uses go away.
class JoinAtScopeEnd {
 public:
  JoinAtScopeEnd(HANDLE thread, std::function<void()> release)
      : thread_(DuplicateThread(thread)), release_(std::move(release)) {}
  ~JoinAtScopeEnd() {
    release_();
    WaitForSingleObject(thread_.get(), kLongWaitMs);
  }
  HANDLE thread() const { return thread_.get(); }

 private:
  UniqueHandle thread_;
  std::function<void()> release_;
};

TEST(Actor, DefaultStopLimitIsTwoMinutes) {
  EXPECT_EQ(Actor().stop_limit_ms(), 120000u);
  EXPECT_EQ(Actor(kThreeWaitLimitMs).stop_limit_ms(), kThreeWaitLimitMs);
}

TEST(Actor, StopOnAFreshActorReturnsOkAndCreatesNothing) {
  Actor actor(kThreeWaitLimitMs);
  EXPECT_EQ(actor.Stop(), kActorOk);
  ExpectIdle(actor);
  EXPECT_EQ(actor.stop_waits(), 0u);
  EXPECT_EQ(actor.Stop(), kActorOk);
  ExpectIdle(actor);
}

TEST(Actor, StartRunsTheCallbackOnTheWorkerUntilStopSignals) {
  DWORD wait_result = WAIT_FAILED;
  UniqueHandle entered = NewEvent();
  FnCallback callback([&](Actor* actor) {
    SetEvent(entered.get());
    wait_result = WaitForSingleObject(actor->stop_event(), kLongWaitMs);
  });
  Actor actor(kLongWaitMs);
  actor.callback = &callback;
  ASSERT_EQ(actor.Start(), kActorOk);
  JoinAtScopeEnd join(actor.thread(), [] {});
  ASSERT_TRUE(WaitFor(entered.get()));

  EXPECT_NE(actor.thread(), nullptr);
  EXPECT_NE(actor.thread_id(), 0u);
  EXPECT_NE(actor.thread_id(), GetCurrentThreadId());
  EXPECT_EQ(callback.seen_actor, &actor);
  EXPECT_EQ(callback.seen_thread_id, actor.thread_id());
  EXPECT_EQ(callback.seen_stop_event, actor.stop_event());
  EXPECT_EQ(callback.seen_done_event, actor.done_event());
  EXPECT_NE(actor.stop_event(), actor.done_event());
  EXPECT_FALSE(IsSignalled(actor.stop_event()));
  EXPECT_FALSE(IsSignalled(actor.done_event()));

  EXPECT_EQ(actor.Stop(), kActorOk);
  ExpectIdle(actor);
  EXPECT_EQ(wait_result, static_cast<DWORD>(WAIT_OBJECT_0));
  // Ended rather than abandoned.
  EXPECT_TRUE(WaitFor(join.thread()));  // Stop returns once the callback has; the exit follows
  EXPECT_EQ(ExitCode(join.thread()), static_cast<DWORD>(kActorOk));
  EXPECT_EQ(callback.entries, 1);
}

TEST(Actor, SecondStartFailsAndKeepsTheRunningWorker) {
  UniqueHandle entered = NewEvent();
  FnCallback callback([&](Actor* actor) {
    SetEvent(entered.get());
    WaitForSingleObject(actor->stop_event(), kLongWaitMs);
  });
  Actor actor(kLongWaitMs);
  actor.callback = &callback;
  ASSERT_EQ(actor.Start(), kActorOk);
  JoinAtScopeEnd join(actor.thread(), [] {});
  ASSERT_TRUE(WaitFor(entered.get()));
  const HANDLE thread = actor.thread();
  const DWORD thread_id = actor.thread_id();
  const HANDLE stop_event = actor.stop_event();
  const HANDLE done_event = actor.done_event();

  EXPECT_EQ(actor.Start(), kActorFail);
  EXPECT_EQ(actor.thread(), thread);
  EXPECT_EQ(actor.thread_id(), thread_id);
  // The worker still waits on these, so they must be the same and still open.
  EXPECT_EQ(actor.stop_event(), stop_event);
  EXPECT_EQ(actor.done_event(), done_event);
  EXPECT_TRUE(IsOpenHandle(stop_event));
  EXPECT_TRUE(IsOpenHandle(done_event));

  EXPECT_EQ(actor.Stop(), kActorOk);
  ExpectIdle(actor);
  EXPECT_TRUE(WaitFor(join.thread()));  // Stop returns once the callback has; the exit follows
  EXPECT_EQ(callback.entries, 1);
}

TEST(Actor, CallbackReturningAtOnceIsCollectedByTheFirstWait) {
  FnCallback callback;
  Actor actor(kLongWaitMs);
  actor.callback = &callback;
  ASSERT_EQ(actor.Start(), kActorOk);
  JoinAtScopeEnd join(actor.thread(), [] {});
  ASSERT_TRUE(WaitFor(actor.done_event()));
  // Let the thread itself end, so that Stop's first wait sees it ended.
  ASSERT_TRUE(WaitFor(join.thread()));
  EXPECT_EQ(ExitCode(join.thread()), static_cast<DWORD>(kActorOk));
  EXPECT_TRUE(IsSignalled(actor.done_event()));
  EXPECT_FALSE(IsSignalled(actor.stop_event()));
  const HANDLE thread = actor.thread();
  const HANDLE stop_event = actor.stop_event();
  const HANDLE done_event = actor.done_event();
  ASSERT_TRUE(IsOpenHandle(thread));

  EXPECT_EQ(actor.Stop(), kActorOk);
  EXPECT_EQ(actor.stop_waits(), 1u);
  EXPECT_FALSE(actor.abandoned());
  ExpectIdle(actor);
  EXPECT_FALSE(IsOpenHandle(thread));
  EXPECT_FALSE(IsOpenHandle(stop_event));
  EXPECT_FALSE(IsOpenHandle(done_event));
  EXPECT_EQ(callback.entries, 1);
}

TEST(Actor, StopOnTheWorkerThreadFailsAndKeepsEverything) {
  struct Case {
    const char* name;
    bool post_quit;
    int quits;  // posted to the worker by its own Stop
  };
  const Case cases[] = {
      {"without message loop", false, 0},
      {"with message loop", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT inner_result = kActorOk;
    HANDLE thread_after = nullptr;
    DWORD thread_id_after = 0;
    HANDLE stop_event_after = nullptr;
    HANDLE done_event_after = nullptr;
    bool stop_signalled = false;
    bool done_signalled = true;
    DWORD inner_waits = 1;
    int quits = -1;
    FnCallback callback([&](Actor* actor) {
      CreateMessageQueue();
      inner_result = actor->Stop();
      thread_after = actor->thread();
      thread_id_after = actor->thread_id();
      stop_event_after = actor->stop_event();
      done_event_after = actor->done_event();
      stop_signalled = IsSignalled(actor->stop_event());
      done_signalled = IsSignalled(actor->done_event());
      inner_waits = actor->stop_waits();
      quits = TakeQuitMessages();
    });
    Actor actor(kLongWaitMs);
    actor.callback = &callback;
    actor.post_quit = c.post_quit;
    ASSERT_EQ(actor.Start(), kActorOk);
    JoinAtScopeEnd join(actor.thread(), [] {});
    const HANDLE thread = actor.thread();
    const DWORD thread_id = actor.thread_id();
    const HANDLE stop_event = actor.stop_event();
    const HANDLE done_event = actor.done_event();
    ASSERT_TRUE(WaitFor(callback.returning.get()));

    EXPECT_EQ(inner_result, kActorFail);
    EXPECT_EQ(thread_after, thread);
    EXPECT_EQ(thread_id_after, thread_id);
    EXPECT_EQ(stop_event_after, stop_event);
    EXPECT_EQ(done_event_after, done_event);
    EXPECT_TRUE(stop_signalled);
    EXPECT_FALSE(done_signalled);
    EXPECT_EQ(inner_waits, 0u);
    EXPECT_EQ(quits, c.quits);

    // The owner's Stop still brings the actor back to idle.
    EXPECT_EQ(actor.Stop(), kActorOk);
    ExpectIdle(actor);
    EXPECT_TRUE(WaitFor(join.thread()));  // Stop returns once the callback has; the exit follows
  }
}

TEST(Actor, CallbackIgnoringStopIsAbandonedAtTheLimit) {
  struct Case {
    const char* name;
    DWORD limit_ms;
    DWORD waits;
  };
  const Case cases[] = {
      {"no limit still waits once", 0, 1},
      {"one wait", Actor::kStopWaitMs, 1},
      {"part of a wait counts as a whole one", 2 * Actor::kStopWaitMs + 1, 3},
      {"three waits", kThreeWaitLimitMs, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueHandle entered = NewEvent();
    UniqueHandle release = NewEvent();
    DWORD release_result = WAIT_FAILED;
    FnCallback callback([&](Actor*) {
      SetEvent(entered.get());
      release_result = WaitForSingleObject(release.get(), kLongWaitMs);
    });
    Actor actor(c.limit_ms);
    actor.callback = &callback;
    ASSERT_EQ(actor.Start(), kActorOk);
    JoinAtScopeEnd join(actor.thread(), [&] { SetEvent(release.get()); });
    ASSERT_TRUE(WaitFor(entered.get()));
    const HANDLE thread = actor.thread();
    const HANDLE stop_event = actor.stop_event();
    const HANDLE done_event = actor.done_event();

    EXPECT_EQ(actor.Stop(), kActorOk);
    EXPECT_EQ(actor.stop_waits(), c.waits);
    EXPECT_TRUE(actor.abandoned());
    ExpectIdle(actor);
    EXPECT_FALSE(IsOpenHandle(thread));
    // Left to the abandoned callback, which may still wait on them.
    UniqueHandle leaked_stop(stop_event);
    UniqueHandle leaked_done(done_event);
    EXPECT_TRUE(IsOpenHandle(stop_event));
    EXPECT_TRUE(IsSignalled(stop_event));
    EXPECT_FALSE(IsSignalled(done_event));
    // Abandoned, not ended: the callback is still waiting for its release.
    EXPECT_FALSE(IsSignalled(join.thread()));

    SetEvent(release.get());
    ASSERT_TRUE(WaitFor(join.thread()));
    EXPECT_EQ(release_result, static_cast<DWORD>(WAIT_OBJECT_0));
    // The late worker set the event it started with and ended normally.
    EXPECT_TRUE(IsSignalled(done_event));
    EXPECT_EQ(ExitCode(join.thread()), static_cast<DWORD>(kActorOk));
    ExpectIdle(actor);
  }
}

TEST(Actor, MessageLoopFlagPostsOneQuitBeforeEveryWait) {
  struct Case {
    const char* name;
    bool post_quit;
  };
  const Case cases[] = {
      {"flag clear", false},
      {"flag set", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueHandle ready = NewEvent();
    UniqueHandle release = NewEvent();
    int quits = 0;
    FnCallback callback([&](Actor*) {
      CreateMessageQueue();
      SetEvent(ready.get());
      // A message loop that counts quits instead of ending on them.
      const HANDLE gate = release.get();
      for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &gate, FALSE, kLongWaitMs, QS_ALLPOSTMESSAGE);
        quits += TakeQuitMessages();
        if (r != WAIT_OBJECT_0 + 1) break;
      }
      quits += TakeQuitMessages();
    });
    Actor actor(kThreeWaitLimitMs);
    actor.callback = &callback;
    actor.post_quit = c.post_quit;
    ASSERT_EQ(actor.Start(), kActorOk);
    JoinAtScopeEnd join(actor.thread(), [&] { SetEvent(release.get()); });
    ASSERT_TRUE(WaitFor(ready.get()));

    EXPECT_EQ(actor.Stop(), kActorOk);
    EXPECT_EQ(actor.stop_waits(), 3u);
    SetEvent(release.get());
    ASSERT_TRUE(WaitFor(join.thread()));
    EXPECT_EQ(quits, c.post_quit ? 3 : 0);
  }
}

TEST(Actor, MessageLoopCallbackEndsOnThePostedQuit) {
  UniqueHandle ready = NewEvent();
  BOOL last_get = -1;
  FnCallback callback([&](Actor*) {
    CreateMessageQueue();
    SetEvent(ready.get());
    // Ignores the stop event: only the quit message ends it.
    MSG msg;
    while ((last_get = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    }
  });
  Actor actor(kLongWaitMs);
  actor.callback = &callback;
  actor.post_quit = true;
  ASSERT_EQ(actor.Start(), kActorOk);
  const DWORD thread_id = actor.thread_id();
  JoinAtScopeEnd join(actor.thread(),
                      [thread_id] { PostThreadMessageW(thread_id, WM_QUIT, 0, 0); });
  ASSERT_TRUE(WaitFor(ready.get()));

  EXPECT_EQ(actor.Stop(), kActorOk);
  EXPECT_TRUE(WaitFor(join.thread()));  // Stop returns once the callback has; the exit follows
  EXPECT_EQ(last_get, 0);
  EXPECT_EQ(ExitCode(join.thread()), static_cast<DWORD>(kActorOk));
}

TEST(Actor, WorkerWithoutCallbackFailsWithoutSettingDone) {
  Actor actor(kLongWaitMs);
  ASSERT_EQ(actor.Start(), kActorOk);
  ASSERT_NE(actor.thread(), nullptr);
  ASSERT_TRUE(WaitFor(actor.thread()));
  EXPECT_EQ(ExitCode(actor.thread()), static_cast<DWORD>(kActorFail));
  EXPECT_FALSE(IsSignalled(actor.done_event()));
  EXPECT_EQ(actor.Stop(), kActorOk);
  EXPECT_EQ(actor.stop_waits(), 1u);
  ExpectIdle(actor);
}

TEST(Actor, ThreadProcCalledDirectly) {
  EXPECT_EQ(Actor::ThreadProc(nullptr), static_cast<unsigned>(kActorFail));

  Actor without_callback;
  EXPECT_EQ(Actor::ThreadProc(&without_callback), static_cast<unsigned>(kActorFail));

  FnCallback callback;
  Actor actor;
  actor.callback = &callback;
  EXPECT_EQ(Actor::ThreadProc(&actor), static_cast<unsigned>(kActorOk));
  EXPECT_EQ(callback.entries, 1);
  EXPECT_EQ(callback.seen_actor, &actor);
  EXPECT_EQ(callback.seen_thread_id, GetCurrentThreadId());
}

TEST(Actor, ExceptionFromTheCallbackStaysOnTheWorker) {
  struct Case {
    const char* name;
    std::function<void()> raise;
  };
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("callback failed"); }},
      {"any other type", [] { throw 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FnCallback callback([&](Actor*) { c.raise(); });
    Actor actor(kLongWaitMs);
    actor.callback = &callback;
    ASSERT_EQ(actor.Start(), kActorOk);
    ASSERT_TRUE(WaitFor(actor.thread()));
    EXPECT_EQ(ExitCode(actor.thread()), static_cast<DWORD>(kActorFail));
    EXPECT_EQ(callback.entries, 1);
    // The callback did not return, so it is not reported done.
    EXPECT_FALSE(IsSignalled(actor.done_event()));
    EXPECT_EQ(actor.Stop(), kActorOk);
    ExpectIdle(actor);
  }
}

TEST(Actor, DestructorStopsTheWorker) {
  UniqueHandle entered = NewEvent();
  DWORD wait_result = WAIT_FAILED;
  FnCallback callback([&](Actor* actor) {
    SetEvent(entered.get());
    wait_result = WaitForSingleObject(actor->stop_event(), kLongWaitMs);
  });
  UniqueHandle worker;
  {
    Actor actor(kLongWaitMs);
    actor.callback = &callback;
    ASSERT_EQ(actor.Start(), kActorOk);
    worker = DuplicateThread(actor.thread());
    ASSERT_TRUE(WaitFor(entered.get()));
  }
  EXPECT_TRUE(WaitFor(worker.get()));  // Stop returns once the callback has; the exit follows
  EXPECT_EQ(wait_result, static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(Actor, StartAfterStopRunsAFreshWorker) {
  FnCallback callback([](Actor* actor) { WaitForSingleObject(actor->stop_event(), kLongWaitMs); });
  Actor actor(kLongWaitMs);
  actor.callback = &callback;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The owner's order: reset, then start.
    ASSERT_EQ(actor.Stop(), kActorOk);
    ASSERT_EQ(actor.Start(), kActorOk);
    JoinAtScopeEnd join(actor.thread(), [] {});
    EXPECT_FALSE(IsSignalled(actor.stop_event()));
    EXPECT_EQ(actor.Stop(), kActorOk);
    ExpectIdle(actor);
    EXPECT_TRUE(WaitFor(join.thread()));  // Stop returns once the callback has; the exit follows
    EXPECT_EQ(callback.entries, round);
  }
}

}  // namespace
}  // namespace halden
