#include "plugin/collector_tuning_win.h"

#include "threading/actor_win.h"

namespace halden {

const CollectorTuning& CollectorTimings() {
  // The statistics line, once an hour while the watcher runs.
  static constexpr CollectorTuning kShipped{Actor::kDefaultStopLimitMs, kDefaultOpenRetry, 3600 * 1000};
  return kShipped;
}

}  // namespace halden
