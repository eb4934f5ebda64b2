#pragma once
// The interface-based lock shared by the collector, the logger and the GUID provider.

namespace halden {

// Slot order is part of the contract: Lock, then Unlock. No virtual destructor:
// owners hold the concrete lock, users reach it only through this interface.
class ILockerModeEx {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  ~ILockerModeEx() = default;
};

// Holds a lock for one scope.
class [[nodiscard]] LockGuard {
 public:
  explicit LockGuard(ILockerModeEx& lock) : lock_(lock) { lock_.Lock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { lock_.Unlock(); }

 private:
  ILockerModeEx& lock_;  // weak
};

[[nodiscard]] inline LockGuard Acquire(ILockerModeEx& lock) { return LockGuard(lock); }

}  // namespace halden
