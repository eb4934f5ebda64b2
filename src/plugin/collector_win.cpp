#include "plugin/collector_win.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "env/diag_log.h"
#include "env/identity_win.h"
#include "env/install_dir_win.h"
#include "records/action_records.h"
#include "report/report.h"
#include "threading/construction_lock_win.h"
#include "whitelist/whitelist_load.h"

namespace halden {

namespace {

std::aligned_storage_t<sizeof(CNetActionColletction), alignof(CNetActionColletction)> g_storage;
std::atomic<CNetActionColletction*> g_instance{nullptr};

constexpr char16_t kUnknownAction[] = u"receive unknow net action type";

}  // namespace

CNetActionColletction& CNetActionColletction::Instance() {
  if (CNetActionColletction* existing = g_instance.load(std::memory_order_acquire)) return *existing;
  auto guard = AcquireConstructionLock();
  CNetActionColletction* existing = g_instance.load(std::memory_order_relaxed);
  if (!existing) {
    // The logger goes at unload in reverse order of creation: made first, it
    // outlives the collector, whose watcher may be writing a line while the
    // collector stops it.
    Logger();
    existing = new (&g_storage) CNetActionColletction();
    // Runs at module unload, in reverse order of the other process-wide
    // objects; registered the way the logger's own teardown is, so that the
    // two are ordered against each other.
    static struct TeardownAtUnload {
      ~TeardownAtUnload() { CNetActionColletction::Teardown(); }
    } teardown;
    g_instance.store(existing, std::memory_order_release);
  }
  return *existing;
}

void CNetActionColletction::Teardown() {
  CNetActionColletction* self = g_instance.exchange(nullptr);
  if (self) self->~CNetActionColletction();
}

CNetActionColletction::CNetActionColletction() = default;

CNetActionColletction::~CNetActionColletction() {
  if (stop_event_) SetEvent(stop_event_);
  actor_.Stop();
  if (stop_event_) {
    CloseHandle(stop_event_);
    stop_event_ = nullptr;
  }
  // The members go in reverse order: the locks, the actor (stopping once more),
  // the shared block, then the texts and the maps.
}

bool CNetActionColletction::Init() {
  if (init_done_.load(std::memory_order_acquire)) return true;
  auto guard = Acquire(init_lock_);
  if (initialised_) return true;

  user_name_ = GetUserName();
  initialised_ = 1;
  // From here on every outcome is final.
  struct MarkDone {
    std::atomic<bool>& done;
    ~MarkDone() { done.store(true, std::memory_order_release); }
  } mark_done{init_done_};

  whitelist_path_ = JoinInstallPath(u"EntClient\\WhiteIpDns.dat");
  ip_list_loaded_ = 0;
  domain_list_loaded_ = 0;

  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_event_) {
    Logger().Log(kLogTrace, u"CreateEvent MyStopEvent Error gle[%d]", GetLastError());
    return false;
  }

  // No watcher exists yet and dispatches wait for Init: no lock is needed.
  ip_list_loaded_ = LoadIpList();
  domain_list_loaded_ = LoadDomainList();

  if (actor_.Stop() >= 0) {
    actor_.callback = this;
    actor_.post_quit = false;
    if (actor_.Start() >= 0) {
      Logger().Log(kLogTrace, u"-->组件初始化成功");
      return true;
    }
  }
  actor_.Stop();
  Logger().Log(kLogTrace, u"-->线程启动失败");
  CloseHandle(stop_event_);
  stop_event_ = nullptr;
  return false;
}

std::uint32_t CNetActionColletction::EnableWord(int index) const {
  const volatile std::uint32_t* view = shared_.block.view;
  return view ? view[index] : 0;
}

bool CNetActionColletction::Dispatch(const void* record) {
  if (!record) {
    Logger().Log(kLogError, kUnknownAction);
    return false;
  }
  std::uint32_t leading;
  std::memcpy(&leading, record, sizeof leading);
  const ActionKind kind = ClassifyAction(leading);
  if (kind == ActionKind::kUnknown) {
    Logger().Log(kLogError, kUnknownAction);
    return false;
  }
  // Another process writes the switches at any time: read this kind's once.
  if (EnableWord(kind == ActionKind::kSocket ? 0 : 1) == 0) return true;
  Json::Value log;
  bool report = false;
  const bool ok = kind == ActionKind::kSocket ? _VistrelInfoToJson(record, log, &report)
                                              : _VistrelInfoExToJson(record, log, &report);
  if (!ok) {
    Logger().Log(kLogError, kUnknownAction);
    return false;
  }
  if (report) {
    framework::IReportFramework* framework = ReportFramework(framework_);
    if (!framework) framework = BindFramework(framework_);
    Report(framework, std::move(log), kind == ActionKind::kSocket ? kReportTypeSocket : kReportTypeDns);
  }
  return true;
}

LogBuildContext CNetActionColletction::BuildContext() {
  return LogBuildContext{ip_maps_, ip_lock_, domain_maps_, domain_lock_, user_name_, SystemClock(),
                         guids_};
}

bool CNetActionColletction::_VistrelInfoToJson(const void* record, Json::Value& log, bool* report) {
  LogBuildContext context = BuildContext();
  return BuildSocketLog(context, static_cast<const SocketRecord*>(record), log, report);
}

bool CNetActionColletction::_VistrelInfoExToJson(const void* record, Json::Value& log,
                                                 bool* report) {
  LogBuildContext context = BuildContext();
  return BuildDnsLog(context, static_cast<const DnsRecord*>(record), log, report);
}

namespace {

constexpr wchar_t kIpChangeEvent[] =
    L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_ip";
constexpr wchar_t kDomainChangeEvent[] =
    L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_domain";
constexpr DWORD kEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD kOpenRetryMs = 1000;

}  // namespace

void CNetActionColletction::OnActivate(Actor* actor) {
  Logger().Log(kLogTrace, u"CNetActionColletction::OnActivate Begin");
  UniqueHandle ip_event;
  UniqueHandle domain_event;

  // The writer creates the events; until it has, look for them about once a second.
  while (!ip_event || !domain_event) {
    ResetEvent(actor->done_event());
    const HANDLE actor_events[2] = {actor->stop_event(), actor->done_event()};
    if (WaitForMultipleObjects(2, actor_events, FALSE, kOpenRetryMs) == WAIT_OBJECT_0) return;
    SwitchToThread();
    if (!ip_event) {
      ip_event.reset(OpenEventW(kEventAccess, FALSE, kIpChangeEvent));
      if (!ip_event) continue;
    }
    if (!domain_event) {
      domain_event.reset(OpenEventW(kEventAccess, FALSE, kDomainChangeEvent));
      if (!domain_event) {
        ip_event.reset();
        continue;
      }
    }
  }

  const HANDLE waits[3] = {ip_event.get(), domain_event.get(), stop_event_};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    // A whole reload, file included, under its list's lock: a whitelist test
    // sees the old list or the new one, never a mix.
    if (result == WAIT_OBJECT_0) {
      auto guard = Acquire(ip_lock_);
      LoadIpList();
    } else if (result == WAIT_OBJECT_0 + 1) {
      auto guard = Acquire(domain_lock_);
      LoadDomainList();
    } else if (result == WAIT_OBJECT_0 + 2) {
      Logger().Log(kLogTrace, u"Thread CNetActionColletction::OnActivate Exit");
      return;
    } else if (result == WAIT_FAILED) {
      Logger().Log(kLogTrace, u"WaitForMultipleObjects WAIT_FAILED gle[%d] %x %x %x", GetLastError(),
                   reinterpret_cast<std::uintptr_t>(waits[0]),
                   reinterpret_cast<std::uintptr_t>(waits[1]),
                   reinterpret_cast<std::uintptr_t>(waits[2]));
      return;
    } else {
      Logger().Log(kLogTrace, u"Error Wait Result WaitForMultipleObjects [%d] gle[%d]", result,
                   GetLastError());
    }
  }
}

std::int32_t CNetActionColletction::LoadIpList() {
  WhitelistList list;
  const std::int32_t result = ReadIpDnsList(list, whitelist_path_, "ip");
  ApplyIpList(list, ip_maps_);
  return result;
}

std::int32_t CNetActionColletction::LoadDomainList() {
  WhitelistList list;
  const std::int32_t result = ReadIpDnsList(list, whitelist_path_, "domain");
  ApplyDomainList(list, domain_maps_);
  return result;
}

}  // namespace halden
