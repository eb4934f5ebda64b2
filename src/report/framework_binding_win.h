#pragma once
// The binding to the agent's reporting framework, ASCore.dll in the
// installation directory, obtained through its export InitASFramework, and
// the reports held while no trusted framework is bound.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/win32.h"
#include "env/companion_module_win.h"
#include "report/framework_abi.h"
#include "report/held_reports.h"
#include "threading/locker_cs_win.h"

namespace halden {

// Held by the collector. Once set, the interface stays for the life of the
// process: the module is never unloaded and the interface never released.
// Locks: the module's attempt lock (env/companion_module_win.h), inside it
// held_lock; nothing is called out of held_lock but the queue's own code.
struct FrameworkBinding {
  // held_bound: the bytes of reports held at most (tests give a small one).
  explicit FrameworkBinding(std::size_t held_bound = HeldReports::kDefaultBoundBytes);
  // Writes one line when reports held were never submitted.
  ~FrameworkBinding();
  FrameworkBinding(const FrameworkBinding&) = delete;
  FrameworkBinding& operator=(const FrameworkBinding&) = delete;

  std::atomic<framework::IReportFramework*> framework{nullptr};
  CompanionModule module;
  JxLockerCSEx held_lock{LockRank::kHeldReports};
  HeldReports held;              // under held_lock
  std::size_t held_dropped = 0;  // since the last submission; under held_lock
};

// Binds once: loads the module when the load gate admits it, lets
// InitASFramework store the interface, submits every held report in order
// and then publishes the interface. A failure leaves the interface null and
// writes its line (once for as long as the reason lasts); it is tried again
// after a back-off (1 s doubling to 60 s; every 500 ms while another process
// holds the file), by one thread while the others go on without waiting.
// Returns the interface, or null.
framework::IReportFramework* BindFramework(FrameworkBinding& binding);

// The interface as bound so far, or null; any thread, without a lock.
inline framework::IReportFramework* ReportFramework(const FrameworkBinding& binding) {
  return binding.framework.load(std::memory_order_acquire);
}

// Keeps a report's finished content until a trusted framework is bound; when
// one was bound meanwhile, submits it at once instead.
void HoldReport(FrameworkBinding& binding, std::string content, std::int32_t type);

// Reports held since the module was loaded: how many were held, how many were
// dropped (the oldest, when the queue was full), how many were submitted once
// a framework was bound, and how many wait now.
struct HeldReportTotals {
  std::uint32_t held = 0;
  std::uint32_t dropped = 0;
  std::uint32_t submitted = 0;
  std::uint32_t waiting = 0;
};
// (The statistics line reads the first two through HeldReportCountsForStatistics, env/action_statistics.h.)
HeldReportTotals ReadHeldReportTotals();

}  // namespace halden
