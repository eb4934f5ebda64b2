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
  explicit StdLocker(LockRank rank) : rank_(rank) {}
  StdLocker(const StdLocker&) = delete;
  StdLocker& operator=(const StdLocker&) = delete;

  void Lock() override {
    NoteLockTaking(this, rank_, true);
    m_.lock();
  }
  void Unlock() override {
    NoteLockReleasing(this, rank_);
    m_.unlock();
  }

 private:
  std::recursive_mutex m_;
  // Kept in every build, so that every file sees the class with the same
  // members; only the checks compile away.
  LockRank rank_ = LockRank::kUnranked;
};

}  // namespace halden
