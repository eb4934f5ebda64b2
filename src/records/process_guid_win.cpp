#include "records/process_guid_win.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "common/agent_contract.h"
#include "env/diag_log.h"
#include "env/install_dir_win.h"
#include "threading/construction_lock_win.h"

namespace halden {

namespace {

ProcessWide<ProcessGuidProvider> g_provider{UnloadOrder::kProcessGuids};

}  // namespace

ProcessGuidProvider& ProcessGuidProvider::Instance() {
  if (ProcessGuidProvider* existing = g_provider.get()) return *existing;
  auto guard = AcquireConstructionLock();  // released also when the dead reference is raised
  if (ProcessGuidProvider* existing = g_provider.get()) return *existing;
  if (g_provider.TakeDestroyed()) throw std::logic_error("Dead Reference Detected");
  return g_provider.Emplace();
}

bool ProcessGuidProvider::_LoadModule() {
  const std::u16string path = JoinInstallPath(agent::kGuidModule);
  if (path.empty()) {
    last_failure_ = LoadFailure::kNoInstallation;
    return false;
  }

  if (module_ == nullptr) {
    module_ = static_cast<HMODULE>(gate_.Load(path));
  }
  if (module_ == nullptr) {
    // Taken before the logger can touch it: the first line may open the log file.
    const DWORD error = GetLastError();
    if (last_failure_ != LoadFailure::kNoModule) {
      Logger().Log(kLogTrace, u"加载%s失败, 无法获取process_guid, gle:0x%x", path, error);
    }
    last_failure_ = LoadFailure::kNoModule;
    return false;
  }

  query_ = reinterpret_cast<QueryGuidDataFn>(
      reinterpret_cast<void*>(GetProcAddress(module_, agent::kGuidQueryExport)));
  if (query_ == nullptr) {
    if (last_failure_ != LoadFailure::kNoExport) {
      Logger().Log(kLogTrace, u"导出函数获取失败, 无法获取process_guid");
    }
    last_failure_ = LoadFailure::kNoExport;
    return false;
  }
  last_failure_ = LoadFailure::kNone;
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
  if (!available_.load(std::memory_order_acquire)) {
    // A module that is missing now may come with an agent update: looked for
    // again after a back-off, never on every lookup.
    const std::uint32_t now = CompanionTickCount();
    if (!pacing_.Due(now)) return 0;
    auto guard = Acquire(load_lock_);
    if (!available_.load(std::memory_order_relaxed) && pacing_.Due(now)) {
      ++load_attempts_;
      if (_LoadModule()) {
        pacing_.Succeeded();
        available_.store(true, std::memory_order_release);
      } else {
        pacing_.Failed(CompanionTickCount());
      }
    }
    if (!available_.load(std::memory_order_relaxed)) return 0;
  }

  GuidRequest request;
  FillGuidRequest(request, process_id, path);
  // Cleared, so that a module that answers success without writing a reply
  // yields an empty GUID rather than whatever the buffer held.
  std::fill(std::begin(out), std::end(out), u'\0');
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

void DestroyProcessGuidProviderForTest() {
  auto guard = AcquireConstructionLock();
  g_provider.Destroy();
}

}  // namespace halden
