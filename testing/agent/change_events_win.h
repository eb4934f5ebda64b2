#pragma once
// The whitelist's two change events (common/agent_contract.h), which the
// agent's writer makes and sets after it has replaced a list, and which the
// plug-in only opens: auto-reset, so one signal is one reload.
#include "common/scoped_handle_win.h"

namespace halden::testing {

// 1 when the event is set, 0 when it is not (a waiter took the signal), -1
// when its state cannot be read. Reading it takes no signal.
int EventState(HANDLE event);

class ChangeEvents {
 public:
  ChangeEvents() = default;
  ChangeEvents(const ChangeEvents&) = delete;
  ChangeEvents& operator=(const ChangeEvents&) = delete;

  // Makes both (or opens them, when they exist) in place of any held. A
  // faulty writer (or any user) may make the ip event manual-reset, so that it
  // stays set once set. 0 on success, else the Win32 error.
  DWORD Create(bool manual_reset_ip = false);
  // Opens both as they exist; 0 on success, else the Win32 error.
  DWORD Open();
  // Whether another party held them already when they were made.
  bool existed() const { return existed_; }
  void Close();

  HANDLE ip() const { return ip_.get(); }
  HANDLE domain() const { return domain_.get(); }
  void Signal(bool ip, bool domain) const;
  // True when both states can be read and neither is set.
  bool BothTaken() const { return EventState(ip()) == 0 && EventState(domain()) == 0; }

  // Waits until the plug-in's watcher has taken every signal still set, or
  // timeout_ms has passed; true when none is left set, and *waited_ms says how
  // long it took. Where a state cannot be read it sleeps fallback_ms instead
  // and says so through *could_look.
  bool WaitTaken(DWORD timeout_ms, DWORD fallback_ms, DWORD* waited_ms, bool* could_look) const;

 private:
  UniqueHandle ip_;
  UniqueHandle domain_;
  bool existed_ = false;
};

}  // namespace halden::testing
