// The companion test's DLL: shipped timings, but the companion retries are
// paced by the system's ticks moved forward by the milliseconds in an
// environment variable of the test's own process.
#include <cstdint>
#include <cwchar>

#include "plugin/collector_tuning_win.h"
#include "seams/companion_ticks_win.h"
#include "threading/actor_win.h"

namespace halden {
namespace {

std::uint32_t TicksFromEnvironment() {
  wchar_t text[16] = {};
  const DWORD units = GetEnvironmentVariableW(L"HALDEN_TEST_COMPANION_TICK_OFFSET_MS", text, 16);
  const std::uint32_t offset = units > 0 && units < 16 ? static_cast<std::uint32_t>(wcstoul(text, nullptr, 10)) : 0;
  return GetTickCount() + offset;
}

}  // namespace

const CollectorTuning& CollectorTimings() {
  static constexpr CollectorTuning kShipped{Actor::kDefaultStopLimitMs, kDefaultOpenRetry, 3600 * 1000};
  // Called as the collector is built, before any companion is looked up.
  static const bool ticks_set = (SetCompanionTickSourceForTest(&TicksFromEnvironment), true);
  (void)ticks_set;
  return kShipped;
}

}  // namespace halden
