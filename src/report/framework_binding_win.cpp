#include "report/framework_binding_win.h"

#include "common/agent_contract.h"
#include "env/install_dir_win.h"
#include "threading/construction_lock_win.h"

namespace halden {

namespace {


}  // namespace

// Read by any thread without the lock; written once, with release order.
framework::IReportFramework* ReportFramework(const FrameworkBinding& binding) {
  return __atomic_load_n(&binding.framework, __ATOMIC_ACQUIRE);
}

namespace {

framework::IReportFramework* TryBind(FrameworkBinding& binding) {
  if (!binding.module) {
    const std::u16string path = JoinInstallPath(agent::kFrameworkModule);
    if (path.empty()) return nullptr;
    binding.module = static_cast<HMODULE>(binding.gate.Load(path));
    if (!binding.module) return nullptr;
  }
  const auto init = reinterpret_cast<framework::InitASFrameworkFn>(
      reinterpret_cast<void*>(GetProcAddress(binding.module, agent::kFrameworkInitExport)));
  if (!init) return nullptr;
  // The framework stores its interface before it may have finished setting it
  // up: it writes into a local, and other threads see the interface only once
  // InitASFramework has returned, with everything it did before.
  framework::IReportFramework* bound = nullptr;
  init(nullptr, &bound);
  if (bound) __atomic_store_n(&binding.framework, bound, __ATOMIC_RELEASE);
  return bound;
}

// Ends a retry when it goes out of scope.
struct RetryTurn {
  std::atomic<bool>* flag;
  ~RetryTurn() {
    if (flag) flag->store(false, std::memory_order_release);
  }
};

}  // namespace

framework::IReportFramework* BindFramework(FrameworkBinding& binding) {
  if (framework::IReportFramework* bound = ReportFramework(binding)) return bound;
  const std::uint32_t now = CompanionTickCount();
  if (!binding.pacing.Due(now)) return nullptr;
  // After a failure one thread tries again and the others do not queue behind
  // its trust check; the very first binding is waited for by all.
  RetryTurn turn{nullptr};
  if (binding.pacing.failures() > 0) {
    if (binding.retrying.exchange(true, std::memory_order_acquire)) return nullptr;
    turn.flag = &binding.retrying;
  }
  auto guard = AcquireConstructionLock();
  if (framework::IReportFramework* bound = ReportFramework(binding)) return bound;
  if (!binding.pacing.Due(now)) return nullptr;  // another thread just failed

  framework::IReportFramework* bound = TryBind(binding);
  if (bound) {
    binding.pacing.Succeeded();
  } else {
    binding.pacing.Failed(CompanionTickCount());
  }
  return bound;
}

}  // namespace halden
