#pragma once
// The local date and time of the latest UTC second that any thread asked for.
// Every record and every diagnostic line reads the clock, from every agent
// thread at once: a lock here made all of them queue on one another, so the
// entry is guarded by a sequence count instead. A reader that meets a change
// under way, or another second, converts for itself.
#include <atomic>
#include <cstdint>

#include "common/clock.h"

namespace halden {

class LocalTimeCache {
 public:
  // True, with local filled (all but the milliseconds), when second is the one kept.
  bool Find(std::uint64_t second, LocalTime& local) const {
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) return false;
    const std::uint32_t low = second_low_.load(std::memory_order_relaxed);
    const std::uint32_t high = second_high_.load(std::memory_order_relaxed);
    const std::uint32_t date = date_.load(std::memory_order_relaxed);
    const std::uint32_t time = time_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) return false;
    if (low != static_cast<std::uint32_t>(second) || high != static_cast<std::uint32_t>(second >> 32)) {
      return false;
    }
    local.year = static_cast<int>(date >> 16);
    local.month = static_cast<int>((date >> 8) & 0xFFu);
    local.day = static_cast<int>(date & 0xFFu);
    local.hour = static_cast<int>(time >> 16);
    local.minute = static_cast<int>((time >> 8) & 0xFFu);
    local.second = static_cast<int>(time & 0xFFu);
    return true;
  }

  // Keeps the entry, unless another thread is keeping one at this moment (its
  // second is as recent as this one).
  void Keep(std::uint64_t second, const LocalTime& local) {
    std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    if ((sequence & 1u) ||
        !sequence_.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed)) {
      return;
    }
    std::atomic_thread_fence(std::memory_order_release);
    second_low_.store(static_cast<std::uint32_t>(second), std::memory_order_relaxed);
    second_high_.store(static_cast<std::uint32_t>(second >> 32), std::memory_order_relaxed);
    date_.store(static_cast<std::uint32_t>(local.year) << 16 | static_cast<std::uint32_t>(local.month) << 8 |
                    static_cast<std::uint32_t>(local.day),
                std::memory_order_relaxed);
    time_.store(static_cast<std::uint32_t>(local.hour) << 16 | static_cast<std::uint32_t>(local.minute) << 8 |
                    static_cast<std::uint32_t>(local.second),
                std::memory_order_relaxed);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

 private:
  std::atomic<std::uint32_t> sequence_{0};  // odd while an entry is written
  // 32-bit halves: a 64-bit atomic is not lock-free on every 32-bit target.
  // Second 0 is never asked for, so the empty entry never matches.
  std::atomic<std::uint32_t> second_low_{0};
  std::atomic<std::uint32_t> second_high_{0};
  std::atomic<std::uint32_t> date_{0};  // year << 16 | month << 8 | day
  std::atomic<std::uint32_t> time_{0};  // hour << 16 | minute << 8 | second
};

}  // namespace halden
