#pragma once
// When a lookup or binding that failed may be tried again: one second after
// the first failure, doubling up to a minute, never on every action and never
// given up for good. Any thread may ask without a lock; only the thread that
// made the attempt records its outcome (its caller serialises attempts).
// Ticks are milliseconds of a 32-bit counter; differences survive its wrap.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace halden {

class RetryPacing {
 public:
  static constexpr std::uint32_t kFirstDelayMs = 1000;
  static constexpr std::uint32_t kMaxDelayMs = 60000;

  // True when no failure is pending, or its back-off has passed.
  bool Due(std::uint32_t now_ms) const {
    if (failures_.load(std::memory_order_acquire) == 0) return true;
    return static_cast<std::int32_t>(now_ms - next_ms_.load(std::memory_order_relaxed)) >= 0;
  }
  void Failed(std::uint32_t now_ms) {
    const std::uint32_t failures = failures_.load(std::memory_order_relaxed);
    const std::uint32_t shift = std::min<std::uint32_t>(failures, 6);
    const std::uint32_t delay = std::min(kFirstDelayMs << shift, kMaxDelayMs);
    next_ms_.store(now_ms + delay, std::memory_order_relaxed);
    failures_.store(failures + 1, std::memory_order_release);
  }
  void Succeeded() { failures_.store(0, std::memory_order_release); }
  // Failures in a row since the last success.
  std::uint32_t failures() const { return failures_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint32_t> failures_{0};
  std::atomic<std::uint32_t> next_ms_{0};
};

}  // namespace halden

namespace halden {

// Lets a note about a lasting condition through once per interval: the first
// time, then again only when the interval has passed. For one thread.
class NoteLimiter {
 public:
  explicit NoteLimiter(std::uint32_t interval_ms) : interval_ms_(interval_ms) {}
  bool Due(std::uint32_t now_ms) {
    if (noted_ && now_ms - last_ms_ < interval_ms_) return false;
    noted_ = true;
    last_ms_ = now_ms;
    return true;
  }

 private:
  std::uint32_t interval_ms_;
  bool noted_ = false;
  std::uint32_t last_ms_ = 0;
};

}  // namespace halden
