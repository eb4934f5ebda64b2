#include "common/clock.h"

#include <cstdint>

#include "common/local_time_cache.h"
#include "common/process_wide.h"
#include "common/win32.h"

namespace halden {
namespace {

// Every diagnostic line and every record reads the clock. GetLocalTime costs
// three times as much as reading the UTC clock, so the local date and time of
// the current UTC second are kept and only the milliseconds are added. A
// daylight-saving change falls on a second boundary; a new time zone shows
// from the next second on.
class WinClock final : public IClock {
 public:
  LocalTime Now() const override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const std::uint64_t second = ticks / kTicksPerSecond;
    const int millisecond = static_cast<int>(ticks / kTicksPerMillisecond % 1000);

    LocalTime local;
    if (!cache_.Find(second, local)) {
      local = LocalTimeOf(now);
      cache_.Keep(second, local);
    }
    local.millisecond = millisecond;
    return local;
  }

 private:
  static constexpr std::uint64_t kTicksPerMillisecond = 10000;  // of 100 ns
  static constexpr std::uint64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;

  static LocalTime LocalTimeOf(const FILETIME& utc) {
    SYSTEMTIME universal;
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &st)) {
      GetLocalTime(&st);
    }
    LocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    return t;
  }

  mutable LocalTimeCache cache_;
};

ProcessWide<WinClock> g_clock{UnloadOrder::kClock};

}  // namespace

const IClock& SystemClock() {
  static const WinClock& clock = g_clock.Emplace();
  return clock;
}

}  // namespace halden
