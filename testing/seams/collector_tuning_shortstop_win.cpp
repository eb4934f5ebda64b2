// The abandoned-watcher test's DLL reaches that path in a second: a stop limit
// of one wait, and reloads that keep retrying a held file meanwhile.
#include "plugin/collector_tuning_win.h"
#include "threading/actor_win.h"

namespace halden {

const CollectorTuning& CollectorTimings() {
  static constexpr CollectorTuning kShortStop{Actor::kStopWaitMs, OpenRetry{60, 50}, 3600 * 1000};
  return kShortStop;
}

}  // namespace halden
