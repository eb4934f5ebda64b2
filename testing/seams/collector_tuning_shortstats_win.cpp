// The statistics test's DLL writes its line every few hundred milliseconds
// (kShortStatisticsIntervalMs of the tests' paths).
#include "halden_test_paths.h"
#include "plugin/collector_tuning_win.h"
#include "threading/actor_win.h"

namespace halden {

const CollectorTuning& CollectorTimings() {
  static constexpr CollectorTuning kShortStatistics{Actor::kDefaultStopLimitMs, kDefaultOpenRetry,
                                                    test_paths::kShortStatisticsIntervalMs};
  return kShortStatistics;
}

}  // namespace halden
