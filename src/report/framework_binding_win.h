#pragma once
// The binding to the agent's reporting framework, ASCore.dll in the
// installation directory, obtained through its export InitASFramework.
#include <atomic>

#include "common/retry_pacing.h"
#include "common/win32.h"
#include "env/install_dir_win.h"
#include "report/framework_abi.h"

namespace halden {

// Held by the collector. Once set, both stay for the life of the process: the
// module is never unloaded and the interface never released.
struct FrameworkBinding {
  HMODULE module = nullptr;
  framework::IReportFramework* framework = nullptr;
  // Of failed bindings: a missing or refused framework costs a report no more
  // than a dropped one until the back-off has passed.
  RetryPacing pacing;
  std::atomic<bool> retrying{false};
  ModuleGate gate;  // under the construction lock
};

// Binds once under the construction lock: loads the module when the load gate
// admits it and lets InitASFramework store the interface. Any failure leaves
// the interface null, silently; it is tried again after a back-off (1 s
// doubling to 60 s), by one thread while the others go on without waiting. A
// module that is loaded stays loaded and is not loaded again; a refused file
// is not checked again until it changes. Returns the interface, or null.
framework::IReportFramework* BindFramework(FrameworkBinding& binding);

// The interface as bound so far, or null; any thread, without the lock.
framework::IReportFramework* ReportFramework(const FrameworkBinding& binding);

}  // namespace halden
