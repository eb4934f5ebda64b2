#include "report/framework_binding_win.h"

#include "env/install_dir_win.h"
#include "threading/construction_lock_win.h"

namespace halden {

namespace {

constexpr char16_t kFrameworkModule[] = u"ASCore.dll";
constexpr char kInitExport[] = "InitASFramework";

}  // namespace

// The field is written by the framework's own code, so it cannot be a
// std::atomic; every access of ours is atomic instead.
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
  init(nullptr, &binding.framework);
  // Republished with release order, so a reader that sees the interface also
  // sees whatever the framework set up before it returned.
  framework::IReportFramework* bound = __atomic_load_n(&binding.framework, __ATOMIC_RELAXED);
  __atomic_store_n(&binding.framework, bound, __ATOMIC_RELEASE);
  return bound;
}

}  // namespace halden
