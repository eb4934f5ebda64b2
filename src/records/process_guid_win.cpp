#include "records/process_guid_win.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "env/diag_log.h"
#include "env/install_dir_win.h"
#include "threading/locker_cs_win.h"

namespace halden {

namespace {

// Set up when the module loads, so it exists before any caller can race for
// the provider; torn down after the provider's destruction has run.
JxLockerCSEx g_creation_lock;
// Read once without the lock on every lookup, hence atomic.
std::atomic<ProcessGuidProvider*> g_instance{nullptr};
// Only touched under the creation lock or at unload.
bool g_destroyed = false;

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
  ~CriticalSectionGuard() { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION& cs_;  // weak
};

}  // namespace

ProcessGuidProvider::ProcessGuidProvider() { InitializeCriticalSection(&load_lock_); }

ProcessGuidProvider::~ProcessGuidProvider() { DeleteCriticalSection(&load_lock_); }

ProcessGuidProvider& ProcessGuidProvider::Instance() {
  if (ProcessGuidProvider* existing = g_instance.load(std::memory_order_acquire)) return *existing;

  ILockerModeEx& creation_lock = g_creation_lock;
  auto guard = Acquire(creation_lock);  // released also when the dead reference is raised
  ProcessGuidProvider* provider = g_instance.load(std::memory_order_relaxed);
  if (provider == nullptr) {
    if (g_destroyed) {
      g_destroyed = false;
      throw std::logic_error("Dead Reference Detected");
    }
    provider = new ProcessGuidProvider();
    g_instance.store(provider, std::memory_order_release);
    // In a DLL the C runtime runs this list when the module is unloaded.
    std::atexit(&ProcessGuidProvider::Destroy);
  }
  return *provider;
}

void ProcessGuidProvider::Destroy() {
  // Each creation registered one call; a provider already gone leaves nothing to do.
  ProcessGuidProvider* provider = g_instance.load(std::memory_order_relaxed);
  if (provider == nullptr) return;
  delete provider;
  g_instance.store(nullptr, std::memory_order_release);
  g_destroyed = true;
}

bool ProcessGuidProvider::_LoadModule() {
  const std::u16string path = JoinInstallPath(u"EntClient\\ProGuidMgr.dll");
  if (path.empty()) return false;

  module_ = MayLoadModule(path) ? static_cast<HMODULE>(LoadCompanionModule(path)) : nullptr;
  if (module_ == nullptr) {
    // Taken before the logger can touch it: the first line may open the log file.
    const DWORD error = GetLastError();
    Logger().Log(kLogTrace, u"加载%s失败, 无法获取process_guid, gle:0x%x", path, error);
    return false;
  }

  query_ = reinterpret_cast<QueryGuidDataFn>(
      reinterpret_cast<void*>(GetProcAddress(module_, "QueryGuidData")));
  if (query_ == nullptr) {
    Logger().Log(kLogTrace, u"导出函数获取失败, 无法获取process_guid");
    return false;
  }
  return true;
}

std::u16string ProcessGuidProvider::QueryProcessGuid(std::u16string_view path,
                                                     std::uint32_t process_id) {
  char16_t reply[kGuidReplyUnits];
  const std::size_t n = QueryProcessGuidInto(path, process_id, reply);
  return std::u16string(reply, n);
}

std::size_t ProcessGuidProvider::QueryProcessGuidInto(std::u16string_view path,
                                                      std::uint32_t process_id,
                                                      char16_t (&out)[kGuidReplyUnits]) {
  out[0] = u'\0';
  {
    CriticalSectionGuard guard(load_lock_);
    if (load_attempts_ == 0) {
      const bool loaded = _LoadModule();
      ++load_attempts_;
      available_ = loaded;
    }
  }
  if (!available_ || query_ == nullptr) return 0;

  GuidRequest request;
  FillGuidRequest(request, process_id, path);
  // The module's to fill; what a failed call leaves is not read.
  if (query_(&request, out) == 0) {
    out[0] = u'\0';
    return 0;
  }
  const std::size_t n = GuidReplyLength(out);
  out[n] = u'\0';
  return n;
}

std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t process_id) {
  return ProcessGuidProvider::Instance().QueryProcessGuid(path, process_id);
}

std::u16string ProcessGuidSource::QueryProcessGuid(std::u16string_view path,
                                                   std::uint32_t process_id) {
  return halden::QueryProcessGuid(path, process_id);
}

std::size_t ProcessGuidSource::QueryProcessGuidInto(std::u16string_view path,
                                                    std::uint32_t process_id,
                                                    char16_t (&out)[kGuidReplyUnits]) {
  return ProcessGuidProvider::Instance().QueryProcessGuidInto(path, process_id, out);
}

void DestroyProcessGuidProviderForTest() { ProcessGuidProvider::Destroy(); }

}  // namespace halden
