#pragma once
#include "common/win32.h"
#include "threading/locker.h"

namespace halden {

// ILockerModeEx over one critical section: recursive for the owning thread.
class JxLockerCSEx final : public ILockerModeEx {
 public:
  JxLockerCSEx() { InitializeCriticalSection(&cs_); }
  JxLockerCSEx(const JxLockerCSEx&) = delete;
  JxLockerCSEx& operator=(const JxLockerCSEx&) = delete;
  ~JxLockerCSEx() { DeleteCriticalSection(&cs_); }

  void Lock() override { EnterCriticalSection(&cs_); }
  void Unlock() override { LeaveCriticalSection(&cs_); }
  // Takes the lock only when nobody holds it; true when taken.
  bool TryLock() { return TryEnterCriticalSection(&cs_) != FALSE; }

 private:
  CRITICAL_SECTION cs_;
};

using PlatformLock = JxLockerCSEx;

}  // namespace halden
