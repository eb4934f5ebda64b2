#pragma once
// A lock that many readers take at once without sharing a cache line, and a
// rare writer takes alone: each reader counts itself in one of a few padded
// slots chosen by its thread, and the writer raises a flag and waits until
// every slot is empty. Readers that meet the flag step back and wait for it
// to fall, so the writer is never starved. For data read on every action and
// replaced rarely (the IP whitelist maps); not recursive for the writer.
#include <atomic>
#include <cstdint>

#include "common/win32.h"
#include "threading/locker.h"

namespace halden {

class SharedReadLock final : public ILockerModeEx {
 public:
  SharedReadLock() = default;
  SharedReadLock(const SharedReadLock&) = delete;
  SharedReadLock& operator=(const SharedReadLock&) = delete;

  // Reader side, through ILockerModeEx.
  void Lock() override {
    Slot& slot = SlotOfThisThread();
    for (;;) {
      slot.readers.fetch_add(1, std::memory_order_seq_cst);
      if (!writing_.load(std::memory_order_seq_cst)) return;
      slot.readers.fetch_sub(1, std::memory_order_release);
      while (writing_.load(std::memory_order_acquire)) SwitchToThread();
    }
  }
  void Unlock() override { SlotOfThisThread().readers.fetch_sub(1, std::memory_order_release); }

  // Writer side: one writer at a time (the watcher); readers wait meanwhile.
  void LockExclusive() {
    writing_.store(true, std::memory_order_seq_cst);
    for (Slot& slot : slots_) {
      while (slot.readers.load(std::memory_order_seq_cst) != 0) SwitchToThread();
    }
  }
  void UnlockExclusive() { writing_.store(false, std::memory_order_release); }

 private:
  static constexpr std::size_t kSlots = 32;
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> readers{0};
  };

  Slot& SlotOfThisThread() {
    // Thread ids are multiples of four on Windows.
    return slots_[(GetCurrentThreadId() >> 2) % kSlots];
  }

  Slot slots_[kSlots];
  std::atomic<bool> writing_{false};
};

// Holds the writer's side for one scope.
class [[nodiscard]] ExclusiveGuard {
 public:
  explicit ExclusiveGuard(SharedReadLock& lock) : lock_(lock) { lock_.LockExclusive(); }
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
  ~ExclusiveGuard() { lock_.UnlockExclusive(); }

 private:
  SharedReadLock& lock_;  // weak
};

}  // namespace halden
