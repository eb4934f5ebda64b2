#include "plugin/collector_win.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "env/diag_log.h"
#include "env/found_object_win.h"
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

// A test build of the DLL reaches the abandoned-watcher path in a second: a
// short stop limit, and reloads that keep retrying a held file meanwhile.
#ifdef HALDEN_TEST_SHORT_STOP_LIMIT
constexpr DWORD kWatcherStopLimitMs = Actor::kStopWaitMs;
constexpr OpenRetry kReloadRetry{60, 50};
#else
constexpr DWORD kWatcherStopLimitMs = Actor::kDefaultStopLimitMs;
constexpr OpenRetry kReloadRetry = kDefaultOpenRetry;
#endif

// Keeps the module mapped for the rest of the process, and every module it
// imports from: the unload being under way has already released its
// references to them, and they would go with it.
void PinThisModuleAndImports() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(&PinThisModuleAndImports), &self)) {
    return;
  }
  const auto* base = reinterpret_cast<const BYTE*>(self);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    HMODULE imported = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, reinterpret_cast<const char*>(base + entry->Name),
                       &imported);
  }
}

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
  if (!self) return;
  if (self->StopWatcher()) {
    self->~CNetActionColletction();
    return;
  }
  // The watcher still runs and will return into this module: freeing what it
  // uses, or letting the loader unmap the code, would crash the agent. Both
  // stay for the rest of the process instead.
  PinThisModuleAndImports();
  KeepProcessObjectsAtUnload();
  Logger().Log(kLogError,
               u"The whitelist watcher did not stop within %d ms; the plug-in stays loaded until "
               u"the process ends",
               static_cast<int>(kWatcherStopLimitMs));
}

CNetActionColletction::CNetActionColletction() : actor_(kWatcherStopLimitMs) {}

CNetActionColletction::~CNetActionColletction() {
  StopWatcher();
  // The members go in reverse order: the locks, the actor (stopping once more),
  // the shared block, then the texts and the maps.
}

bool CNetActionColletction::StopWatcher() {
  if (stop_event_) SetEvent(stop_event_);
  actor_.Stop();
  // The abandoned watcher still waits on the stop event.
  if (actor_.abandoned()) return false;
  if (stop_event_) {
    CloseHandle(stop_event_);
    stop_event_ = nullptr;
  }
  return true;
}

bool CNetActionColletction::Init() {
  if (init_done_.load(std::memory_order_acquire)) return true;
  auto guard = Acquire(init_lock_);
  if (initialised_) return true;

  user_names_.Start(GetTickCount());
  initialised_ = 1;
  // From here on every outcome is final.
  struct MarkDone {
    std::atomic<bool>& done;
    ~MarkDone() { done.store(true, std::memory_order_release); }
  } mark_done{init_done_};

  whitelist_path_ = JoinInstallPath(agent::kWhitelistFile);
  ip_list_loaded_ = 0;
  domain_list_loaded_ = 0;

  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_event_) {
    Logger().Log(kLogTrace, u"CreateEvent MyStopEvent Error gle[%d]", GetLastError());
    return false;
  }

  // No watcher exists yet and dispatches wait for Init.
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
  if (EnableWord(kind == ActionKind::kSocket ? agent::kSocketSwitchWord : agent::kDnsSwitchWord) == 0) return true;
  // The record points into the agent's record; it is written out before
  // this call returns.
  LogRecord log;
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
    Report(framework, log, kind == ActionKind::kSocket ? kReportTypeSocket : kReportTypeDns);
  }
  return true;
}

LogBuildContext CNetActionColletction::BuildContext() {
  return LogBuildContext{ip_maps_, ip_lock_, domain_maps_, domain_lock_,
                         user_names_.Current(GetTickCount()), SystemClock(),
                         guids_};
}

bool CNetActionColletction::_VistrelInfoToJson(const void* record, LogRecord& log, bool* report) {
  LogBuildContext context = BuildContext();
  return BuildSocketLog(context, static_cast<const SocketRecord*>(record), log, report);
}

bool CNetActionColletction::_VistrelInfoExToJson(const void* record, LogRecord& log,
                                                 bool* report) {
  LogBuildContext context = BuildContext();
  return BuildDnsLog(context, static_cast<const DnsRecord*>(record), log, report);
}

namespace {

const wchar_t* const kIpChangeEvent = AsWide(agent::kIpChangeEvent);
const wchar_t* const kDomainChangeEvent = AsWide(agent::kDomainChangeEvent);
constexpr DWORD kEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD kOpenRetryMs = 1000;
constexpr DWORD kObjectNoteIntervalMs = 3600 * 1000;

// However a change event behaves (a manual-reset event left signalled fires on
// every wait), a list rests this long after each reload: its event is not
// waited on meanwhile, so a signal then stays pending and is served, once,
// when the rest ends.
constexpr DWORD kReloadRestMs = 250;
constexpr DWORD kPacedNoteIntervalMs = 60000;

// One list's change event and its rest. Tick differences are taken modulo
// 2^32, so the count's wrap does not matter.
struct WatchedList {
  const char16_t* kind;
  HANDLE event;
  bool resting = false;
  DWORD last_reload = 0;
  NoteLimiter paced_note{kPacedNoteIntervalMs};

  DWORD RestLeft(DWORD now) const {
    const DWORD since = now - last_reload;
    return since >= kReloadRestMs ? 0 : kReloadRestMs - since;
  }
};

// Once a minute at most, however long the signals keep coming.
void NotePacedReload(WatchedList& list, DWORD now) {
  if (!list.paced_note.Due(now)) return;
  Logger().Log(kLogWarning,
               u"Whitelist %s change signals come faster than one per %d ms; reloads are paced",
               list.kind, static_cast<int>(kReloadRestMs));
}

}  // namespace

void CNetActionColletction::OnActivate(Actor* actor) {
  Logger().Log(kLogTrace, u"CNetActionColletction::OnActivate Begin");
  UniqueHandle ip_event;
  UniqueHandle domain_event;

  // The writer creates the events; until it has, look for them about once a
  // second, and say so once an hour.
  NoteLimiter ip_note(kObjectNoteIntervalMs);
  NoteLimiter domain_note(kObjectNoteIntervalMs);
  while (!ip_event || !domain_event) {
    ResetEvent(actor->done_event());
    const HANDLE actor_events[2] = {actor->stop_event(), actor->done_event()};
    if (WaitForMultipleObjects(2, actor_events, FALSE, kOpenRetryMs) == WAIT_OBJECT_0) return;
    SwitchToThread();
    if (!ip_event) {
      ip_event.reset(OpenAgentEvent(kIpChangeEvent, kEventAccess, ip_note));
      if (!ip_event) continue;
    }
    if (!domain_event) {
      domain_event.reset(OpenAgentEvent(kDomainChangeEvent, kEventAccess, domain_note));
      if (!domain_event) {
        ip_event.reset();
        continue;
      }
    }
  }

  WatchedList lists[2] = {{u"ip", ip_event.get()}, {u"domain", domain_event.get()}};
  const auto reload = [this, &lists](WatchedList& list) {
    if (&list == &lists[0]) {
      LoadIpList();
    } else {
      LoadDomainList();
    }
    list.resting = true;
    list.last_reload = GetTickCount();
  };
  for (;;) {
    // The stop event comes first, so that no state of the change events can
    // keep the watcher from seeing it; then ip before domain.
    HANDLE waits[3] = {stop_event_, nullptr, nullptr};
    WatchedList* waited[3] = {nullptr, nullptr, nullptr};
    DWORD count = 1;
    DWORD timeout = INFINITE;
    const DWORD now = GetTickCount();
    for (WatchedList& list : lists) {
      if (list.resting) {
        timeout = std::min(timeout, list.RestLeft(now));
      } else {
        waits[count] = list.event;
        waited[count++] = &list;
      }
    }
    const DWORD result = WaitForMultipleObjects(count, waits, FALSE, timeout);
    if (result == WAIT_OBJECT_0) {
      Logger().Log(kLogTrace, u"Thread CNetActionColletction::OnActivate Exit");
      return;
    }
    if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
      reload(*waited[result - WAIT_OBJECT_0]);
    } else if (result == WAIT_TIMEOUT) {
      if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) continue;
      const DWORD rested = GetTickCount();
      for (WatchedList& list : lists) {
        if (!list.resting || list.RestLeft(rested) != 0) continue;
        list.resting = false;
        // Signalled during the rest: served now, and rests again.
        if (WaitForSingleObject(list.event, 0) == WAIT_OBJECT_0) {
          NotePacedReload(list, rested);
          reload(list);
        }
      }
    } else if (result == WAIT_FAILED) {
      Logger().Log(kLogTrace, u"WaitForMultipleObjects WAIT_FAILED gle[%d] %x %x %x", GetLastError(),
                   reinterpret_cast<std::uintptr_t>(ip_event.get()),
                   reinterpret_cast<std::uintptr_t>(domain_event.get()),
                   reinterpret_cast<std::uintptr_t>(stop_event_));
      return;
    } else {
      Logger().Log(kLogTrace, u"Error Wait Result WaitForMultipleObjects [%d] gle[%d]", result,
                   GetLastError());
    }
  }
}

namespace {

// The file is read, decrypted and parsed outside the lock, so that a slow or
// failing reload never holds up the agent's threads; the lock only covers the
// swap, and a whitelist test sees the old list or the new one, never a mix.
// Swaps under a critical section, or under the writer's side of a shared-read lock.
void Swap(IpMaps& maps, IpMaps& fresh, SharedReadLock& lock) {
  ExclusiveGuard guard(lock);
  std::swap(maps, fresh);
}
void Swap(DomainMaps& maps, DomainMaps& fresh, ILockerModeEx& lock) {
  auto guard = Acquire(lock);
  std::swap(maps, fresh);
}

template <class Maps, class Lock>
std::int32_t LoadList(std::u16string& path, const char* kind,
                      void (*apply)(const WhitelistList&, Maps&), Maps& maps, Lock& lock) {
  // An installation not found at Init (App Paths written later) is looked for again.
  if (path.empty()) path = JoinInstallPath(agent::kWhitelistFile);
  WhitelistList list;
  bool read = false;
  const std::int32_t result = ReadIpDnsList(list, path, kind, &read, kReloadRetry);
  if (!read) return result;
  Maps fresh;
  apply(list, fresh);
  Swap(maps, fresh, lock);
  return result;
}

}  // namespace

std::int32_t CNetActionColletction::LoadIpList() {
  return LoadList(whitelist_path_, "ip", &ApplyIpList, ip_maps_, ip_lock_);
}

std::int32_t CNetActionColletction::LoadDomainList() {
  return LoadList(whitelist_path_, "domain", &ApplyDomainList, domain_maps_, domain_lock_);
}

}  // namespace halden
