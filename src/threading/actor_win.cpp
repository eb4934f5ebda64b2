#include "threading/actor_win.h"

#include <process.h>

#include <cstdint>

namespace halden {

Actor::Actor(DWORD stop_limit_ms) : stop_limit_ms_(stop_limit_ms) {}

Actor::~Actor() { Stop(); }

HRESULT Actor::Start() {
  // Checked before the events are replaced: a running callback waits on them.
  if (thread_) return kActorFail;

  stop_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_event_) return kActorFail;
  done_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done_event_) return kActorFail;

  // Suspended, so that the handle and id are stored before the callback can use them.
  unsigned id = 0;
  const std::uintptr_t thread =
      _beginthreadex(nullptr, 0, &Actor::ThreadProc, this, CREATE_SUSPENDED, &id);
  if (thread == 0) return kActorFail;
  thread_.reset(reinterpret_cast<HANDLE>(thread));
  thread_id_ = id;
  // A thread that has not yet entered ThreadProc waits for the loader lock to
  // attach; if the module were unloaded before then, Stop could not end it
  // and it would later run code that is gone. So it is seen running first.
  started_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ResumeThread(thread_.get());
  if (started_event_) WaitForSingleObject(started_event_.get(), kStartWaitMs);
  return kActorOk;
}

HRESULT Actor::Stop() {
  stop_waits_ = 0;
  if (stop_event_) SetEvent(stop_event_.get());

  std::uint64_t waited = 0;
  while (thread_) {
    if (post_quit) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    // Waiting for oneself would never end.
    if (GetCurrentThreadId() == thread_id_) return kActorFail;
    ++stop_waits_;
    // The done event counts as the thread's end: when the module is being
    // unloaded the loader lock keeps the finished thread from exiting, and
    // waiting for its handle alone would always run into the limit.
    const HANDLE ends[2] = {thread_.get(), done_event_.get()};
    const DWORD count = done_event_ ? 2 : 1;
    if (WaitForMultipleObjects(count, ends, FALSE, kStopWaitMs) == WAIT_TIMEOUT) {
      waited += kStopWaitMs;
      if (waited < stop_limit_ms_) continue;
      // Abandoned: the callback ignored the stop event and may go on running.
    }
    thread_.reset();
  }

  thread_id_ = 0;
  stop_event_.reset();
  done_event_.reset();
  started_event_.reset();
  return kActorOk;
}

unsigned __stdcall Actor::ThreadProc(void* param) {
  // Nothing may leave a thread entry: an escaping exception ends the agent's process.
  try {
    Actor* actor = static_cast<Actor*>(param);
    if (actor && actor->started_event_) SetEvent(actor->started_event_.get());
    if (!actor || !actor->callback) return static_cast<unsigned>(kActorFail);
    actor->callback->OnActivate(actor);
    // An abandoned worker finds the event gone once Stop has run.
    if (actor->done_event_) SetEvent(actor->done_event_.get());
    return static_cast<unsigned>(kActorOk);
  } catch (...) {
    return static_cast<unsigned>(kActorFail);
  }
}

}  // namespace halden
