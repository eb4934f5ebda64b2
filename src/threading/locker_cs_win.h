#pragma once
#include "common/win32.h"
#include "threading/lock_rank.h"
#include "threading/locker.h"

namespace halden {

// ILockerModeEx over one critical section. Every lock of the product has its
// rank (threading/lock_rank.h), and no path takes one again while holding it:
// the checked builds report a re-entry of a ranked lock as a violation. The
// critical section itself would let its owner in again; only unranked locks
// (tests, the bench) may rely on that.
class JxLockerCSEx final : public ILockerModeEx {
 public:
  JxLockerCSEx() : JxLockerCSEx(LockRank::kUnranked) {}
  explicit JxLockerCSEx(LockRank rank) : rank_(rank) { InitializeCriticalSection(&cs_); }
  JxLockerCSEx(const JxLockerCSEx&) = delete;
  JxLockerCSEx& operator=(const JxLockerCSEx&) = delete;
  ~JxLockerCSEx() { DeleteCriticalSection(&cs_); }

  void Lock() override {
    NoteLockTaking(this, rank_, false);
    EnterCriticalSection(&cs_);
  }
  void Unlock() override {
    NoteLockReleasing(this, rank_);
    LeaveCriticalSection(&cs_);
  }
  // Takes the lock only when nobody holds it; true when taken.
  bool TryLock() {
    NoteLockTaking(this, rank_, false);
    if (TryEnterCriticalSection(&cs_)) return true;
    NoteLockReleasing(this, rank_);
    return false;
  }

 private:
  CRITICAL_SECTION cs_;
  // Kept in every build, so that every file sees the class with the same
  // members; only the checks compile away.
  LockRank rank_;
};

}  // namespace halden
