#include "common/clock.h"

#include "common/local_time_cache.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "common/process_wide.h"

namespace halden {
namespace {

class PosixClock final : public IClock {
 public:
  LocalTime Now() const override {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // localtime_r takes the C library's time-zone lock.
    LocalTime t;
    if (!cache_.Find(static_cast<std::uint64_t>(secs), t)) {
      std::tm tm{};
      localtime_r(&secs, &tm);
      t.year = tm.tm_year + 1900;
      t.month = tm.tm_mon + 1;
      t.day = tm.tm_mday;
      t.hour = tm.tm_hour;
      t.minute = tm.tm_min;
      t.second = tm.tm_sec;
      cache_.Keep(static_cast<std::uint64_t>(secs), t);
    }
    t.millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return t;
  }

 private:
  mutable LocalTimeCache cache_;
};

ProcessWide<PosixClock> g_clock{UnloadOrder::kClock};

}  // namespace

const IClock& SystemClock() {
  static const PosixClock& clock = g_clock.Emplace();
  return clock;
}

}  // namespace halden
