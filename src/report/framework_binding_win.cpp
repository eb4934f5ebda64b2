#include "report/framework_binding_win.h"

#include "env/install_dir_win.h"
#include "threading/construction_lock_win.h"

namespace halden {

namespace {

constexpr char16_t kFrameworkModule[] = u"ASCore.dll";
constexpr char kInitExport[] = "InitASFramework";

}  // namespace

// Read by any thread without the lock; written once, with release order.
framework::IReportFramework* ReportFramework(const FrameworkBinding& binding) {
  return __atomic_load_n(&binding.framework, __ATOMIC_ACQUIRE);
}

framework::IReportFramework* BindFramework(FrameworkBinding& binding) {
  auto guard = AcquireConstructionLock();
  if (framework::IReportFramework* bound = ReportFramework(binding)) return bound;

  const std::u16string path = JoinInstallPath(kFrameworkModule);
  binding.module = nullptr;
  if (!path.empty() && MayLoadModule(path)) {
    binding.module = static_cast<HMODULE>(LoadCompanionModule(path));
  }
  if (!binding.module) return nullptr;

  const auto init = reinterpret_cast<framework::InitASFrameworkFn>(
      reinterpret_cast<void*>(GetProcAddress(binding.module, kInitExport)));
  if (!init) return nullptr;
  // The framework stores its interface before it may have finished setting it
  // up: it writes into a local, and other threads see the interface only once
  // InitASFramework has returned, with everything it did before.
  framework::IReportFramework* bound = nullptr;
  init(nullptr, &bound);
  __atomic_store_n(&binding.framework, bound, __ATOMIC_RELEASE);
  return bound;
}

}  // namespace halden
