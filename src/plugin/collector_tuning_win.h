#pragma once
// The collector's timings. The shipped ones are defined in
// collector_tuning_win.cpp; each test build of the DLL links its own
// definition instead (testing/seams/collector_tuning_*_win.cpp), so that no
// product file carries a test's switch.
#include "common/win32.h"
#include "whitelist/whitelist_file.h"

namespace halden {

struct CollectorTuning {
  DWORD watcher_stop_limit_ms;   // how long the watcher is given to stop at unload
  OpenRetry reload_retry;        // how a reload retries a file another process holds
  DWORD statistics_interval_ms;  // how often the statistics line is written
};

// This build's timings; the same object on every call.
const CollectorTuning& CollectorTimings();

}  // namespace halden
