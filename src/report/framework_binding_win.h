#pragma once
// The binding to the agent's reporting framework, ASCore.dll in the
// installation directory, obtained through its export InitASFramework.
#include "common/win32.h"
#include "report/framework_abi.h"

namespace halden {

// Held by the collector. Once set, both stay for the life of the process: the
// module is never unloaded and the interface never released.
struct FrameworkBinding {
  HMODULE module = nullptr;
  framework::IReportFramework* framework = nullptr;
};

// Binds once under the construction lock: loads the module when the load gate
// admits it and lets InitASFramework store the interface. Any failure leaves
// the interface null, silently, and a later call tries again. Returns the
// interface, or null.
framework::IReportFramework* BindFramework(FrameworkBinding& binding);

// The interface as bound so far, or null; any thread, without the lock.
framework::IReportFramework* ReportFramework(const FrameworkBinding& binding);

}  // namespace halden
