#pragma once
// The native build's lock, so that portable code and its tests run off Windows.
#include <mutex>

#include "threading/lock_rank.h"
#include "threading/locker.h"

namespace halden {

// Recursive like JxLockerCSEx, whose stand-in it is, and ranked the same way.
class StdLocker final : public ILockerModeEx {
 public:
  StdLocker() = default;
  explicit StdLocker(LockRank rank) {
#ifdef HALDEN_LOCK_RANK_CHECKS
    rank_ = rank;
#else
    (void)rank;
#endif
  }
  StdLocker(const StdLocker&) = delete;
  StdLocker& operator=(const StdLocker&) = delete;

  void Lock() override {
#ifdef HALDEN_LOCK_RANK_CHECKS
    NoteLockTaking(this, rank_, true);
#endif
    m_.lock();
  }
  void Unlock() override {
#ifdef HALDEN_LOCK_RANK_CHECKS
    NoteLockReleasing(this, rank_);
#endif
    m_.unlock();
  }

 private:
  std::recursive_mutex m_;
#ifdef HALDEN_LOCK_RANK_CHECKS
  LockRank rank_ = LockRank::kUnranked;
#endif
};

}  // namespace halden
