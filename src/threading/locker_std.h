#pragma once
// The native build's lock, so that portable code and its tests run off Windows.
#include <mutex>

#include "threading/lock_rank.h"
#include "threading/locker.h"

namespace halden {

// JxLockerCSEx's stand-in, ranked and checked the same way: a ranked lock
// taken again by its holder is a violation; an unranked one may be re-entered.
class StdLocker final : public ILockerModeEx {
 public:
  StdLocker() = default;
  explicit StdLocker(LockRank rank) : rank_(rank) {}
  StdLocker(const StdLocker&) = delete;
  StdLocker& operator=(const StdLocker&) = delete;

  void Lock() override {
    NoteLockTaking(this, rank_, false);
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
