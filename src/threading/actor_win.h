#pragma once
// One worker thread running one callback, stopped with a bounded wait.
#include <cstdint>

#include "common/scoped_handle_win.h"
#include "common/win32.h"

namespace halden {

class Actor;

// No virtual destructor: the collector is the only implementation and owns itself.
class IActorCallBack {
 public:
  // Runs on the worker thread; the thread ends when it returns.
  virtual void OnActivate(Actor* actor) = 0;

 protected:
  ~IActorCallBack() = default;
};

constexpr HRESULT kActorOk = 0;
constexpr HRESULT kActorFail = static_cast<HRESULT>(0x80004005L);  // E_FAIL

class Actor {
 public:
  static constexpr DWORD kDefaultStopLimitMs = 120000;
  static constexpr DWORD kStopWaitMs = 200;
  // How long Start waits to see the worker running.
  static constexpr DWORD kStartWaitMs = 5000;

  // stop_limit_ms bounds how long Stop waits for the callback; tests shorten it.
  explicit Actor(DWORD stop_limit_ms = kDefaultStopLimitMs);
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  // Stops the worker; a callback that outlives the stop limit is abandoned.
  virtual ~Actor();

  // Creates the two events and starts the worker; kActorFail when a worker is
  // already held or a creation fails (events already created stay until Stop).
  HRESULT Start();
  // Signals the stop event and waits for the worker in kStopWaitMs steps up to
  // the stop limit, then closes every handle. kActorFail, with nothing closed,
  // when called on the worker thread itself.
  HRESULT Stop();
  // The worker's body: kActorFail for a null actor or callback, otherwise runs
  // the callback, sets the done event and returns kActorOk. The thread itself
  // enters through a stub that sets the done event from outside the module.
  static unsigned __stdcall ThreadProc(void* actor);
  // ThreadProc's body without its last step: the done event to set (null for
  // none) and the exit status.
  static HANDLE RunWorker(void* actor, unsigned* status) noexcept;

  HANDLE thread() const { return thread_.get(); }
  DWORD thread_id() const { return thread_id_; }
  HANDLE stop_event() const { return stop_event_.get(); }
  HANDLE done_event() const { return done_event_.get(); }
  DWORD stop_limit_ms() const { return stop_limit_ms_; }
  // How many kStopWaitMs waits the last Stop made.
  DWORD stop_waits() const { return stop_waits_; }
  // True once a Stop gave up on a callback that ignored the stop event. Its
  // thread may still run: the events stay open for it, and whatever it uses
  // must not be freed.
  bool abandoned() const { return abandoned_; }

 private:
  UniqueHandle thread_;
  DWORD thread_id_ = 0;
  UniqueHandle stop_event_;
  UniqueHandle done_event_;

 public:
  // Set by the owner while the actor is idle, read by the worker.
  bool post_quit = false;  // Stop posts WM_QUIT to the worker before each wait
  IActorCallBack* callback = nullptr;  // weak

 private:
  DWORD stop_limit_ms_;
  DWORD stop_waits_ = 0;
  bool abandoned_ = false;
  // Set by the worker as it enters ThreadProc; see Start.
  UniqueHandle started_event_;
};

}  // namespace halden
