#pragma once
#include "common/win32.h"
#include "threading/lock_rank.h"
#include "threading/locker.h"

namespace halden {

// ILockerModeEx over one critical section: recursive for the owning thread.
// A lock that nests with others is given its rank (threading/lock_rank.h).
class JxLockerCSEx final : public ILockerModeEx {
 public:
  JxLockerCSEx() : JxLockerCSEx(LockRank::kUnranked) {}
  explicit JxLockerCSEx(LockRank rank) {
    InitializeCriticalSection(&cs_);
#ifdef HALDEN_LOCK_RANK_CHECKS
    rank_ = rank;
#else
    (void)rank;
#endif
  }
  JxLockerCSEx(const JxLockerCSEx&) = delete;
  JxLockerCSEx& operator=(const JxLockerCSEx&) = delete;
  ~JxLockerCSEx() { DeleteCriticalSection(&cs_); }

  void Lock() override {
#ifdef HALDEN_LOCK_RANK_CHECKS
    NoteLockTaking(this, rank_, true);
#endif
    EnterCriticalSection(&cs_);
  }
  void Unlock() override {
#ifdef HALDEN_LOCK_RANK_CHECKS
    NoteLockReleasing(this, rank_);
#endif
    LeaveCriticalSection(&cs_);
  }

 private:
  CRITICAL_SECTION cs_;
#ifdef HALDEN_LOCK_RANK_CHECKS
  LockRank rank_;
#endif
};

}  // namespace halden
