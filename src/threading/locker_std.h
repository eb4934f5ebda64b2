#pragma once
// The native build's lock, so that portable code and its tests run off Windows.
#include <mutex>

#include "threading/locker.h"

namespace halden {

class StdLocker final : public ILockerModeEx {
 public:
  StdLocker() = default;
  StdLocker(const StdLocker&) = delete;
  StdLocker& operator=(const StdLocker&) = delete;

  void Lock() override { m_.lock(); }
  void Unlock() override { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

}  // namespace halden
