#include "threading/actor_win.h"

#include <process.h>

#include <cstdint>

extern "C" {

HANDLE __stdcall HaldenActorRunWorker(void* param, unsigned* status) {
  return halden::Actor::RunWorker(param, status);
}
unsigned __stdcall HaldenActorThreadEntry(void* param);

}  // extern "C"

// The thread's entry. Stop takes the done event as the end of the module's
// code on this thread, and at unload the module is unmapped as soon as Stop
// returns: so the event is set by a tail call into kernel32's SetEvent whose
// return address is the C runtime's _endthreadex. Once the event is set, no
// instruction of this module runs on the thread again. With no done event the
// stub returns to the runtime's thread trampoline, as a thread procedure would.
asm(R"(
    .text
    .globl _HaldenActorThreadEntry@4
    .def _HaldenActorThreadEntry@4; .scl 2; .type 32; .endef
_HaldenActorThreadEntry@4:
    subl $4, %esp
    movl %esp, %eax
    pushl %eax
    pushl 12(%esp)
    call _HaldenActorRunWorker@8
    popl %ecx
    testl %eax, %eax
    jz 1f
    movl %ecx, 4(%esp)
    pushl %eax
    pushl __imp___endthreadex
    jmp *__imp__SetEvent@4
1:
    movl %ecx, %eax
    ret $4
)");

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
  const std::uintptr_t thread = _beginthreadex(nullptr, 0, &HaldenActorThreadEntry, this,
                                               CREATE_SUSPENDED, &id);
  if (thread == 0) return kActorFail;
  thread_.reset(reinterpret_cast<HANDLE>(thread));
  thread_id_ = id;
  abandoned_ = false;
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
  bool abandoning = false;
  while (thread_) {
    if (post_quit) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    // Waiting for oneself would never end.
    if (GetCurrentThreadId() == thread_id_) return kActorFail;
    ++stop_waits_;
    // The done event counts as the thread's end: when the module is being
    // unloaded the loader lock keeps the finished thread from exiting, and
    // waiting for its handle alone would always run into the limit. The entry
    // stub sets it only once the thread has left the module's code.
    const HANDLE ends[2] = {thread_.get(), done_event_.get()};
    const DWORD count = done_event_ ? 2 : 1;
    if (WaitForMultipleObjects(count, ends, FALSE, kStopWaitMs) == WAIT_TIMEOUT) {
      waited += kStopWaitMs;
      if (waited < stop_limit_ms_) continue;
      // Abandoned: the callback ignored the stop event and may go on running.
      abandoning = true;
    }
    thread_.reset();
  }

  thread_id_ = 0;
  if (abandoning) {
    // The abandoned callback may still wait on these or set them; closed, their
    // values could name some other object. They are left open for it.
    abandoned_ = true;
    stop_event_.release();
    done_event_.release();
    started_event_.release();
  } else {
    stop_event_.reset();
    done_event_.reset();
    started_event_.reset();
  }
  return kActorOk;
}

unsigned __stdcall Actor::ThreadProc(void* param) {
  unsigned status = 0;
  if (const HANDLE done = RunWorker(param, &status)) SetEvent(done);
  return status;
}

HANDLE Actor::RunWorker(void* param, unsigned* status) noexcept {
  *status = static_cast<unsigned>(kActorFail);
  // Nothing may leave a thread entry: an escaping exception ends the agent's process.
  try {
    Actor* actor = static_cast<Actor*>(param);
    if (!actor) return nullptr;
    // Taken now: the owner changes it only while the actor is idle, and an
    // abandoned worker must not read fields that Stop rewrites.
    const HANDLE done = actor->done_event_.get();
    if (actor->started_event_) SetEvent(actor->started_event_.get());
    if (!actor->callback) return nullptr;
    actor->callback->OnActivate(actor);
    *status = static_cast<unsigned>(kActorOk);
    return done;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace halden
