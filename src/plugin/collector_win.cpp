#include "plugin/collector_win.h"

#include <cstring>
#include <string>
#include <utility>

#include "common/agent_contract.h"
#include "common/scope_exit.h"
#include "env/action_statistics.h"
#include "env/diagnostic_log.h"
#include "plugin/collector_tuning_win.h"
#include "records/action_records.h"
#include "report/report.h"
#include "threading/construction_lock_win.h"

namespace halden {

namespace {

constexpr char16_t kUnknownAction[] = u"receive unknow net action type";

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

// The user name source as a build context asks it, once a record is built.
const std::u16string& CurrentUserName(void* names) {
  auto& source = *static_cast<UserNameSource*>(names);
  // A name kept for good needs no tick: no call into the system per record.
  if (const std::u16string* name = source.FinalName()) return *name;
  return source.Current(GetTickCount());
}

}  // namespace

ProcessWide<CNetActionColletction> CNetActionColletction::collector_{UnloadOrder::kCollector,
                                                                     &StopCollectorAtUnload};

// Apart from the fast path, so that every action does not pay for the
// guard's frame.
CNetActionColletction& CNetActionColletction::Construct() {
  auto guard = AcquireConstructionLock();
  if (CNetActionColletction* existing = collector_.get()) return *existing;
  return collector_.Emplace();
}

bool CNetActionColletction::RejectUnknownAction() {
  CountAction(Counted::kRejected);
  Logger().Log(kLogError, kUnknownAction);
  return false;
}

bool StopCollectorAtUnload(CNetActionColletction& collector) {
  // Before the watcher's last line, so that the log of a load ends with its totals.
  LogStatistics();
  if (collector.Stop()) return true;
  // The watcher still runs and will return into this module: freeing what it
  // uses, or letting the loader unmap the code, would crash the agent. Both
  // stay for the rest of the process instead.
  PinThisModuleAndImports();
  Logger().Log(kLogError,
               u"The whitelist watcher did not stop within %d ms; the plug-in stays loaded until "
               u"the process ends",
               static_cast<int>(CollectorTimings().watcher_stop_limit_ms));
  return false;
}

CNetActionColletction::CNetActionColletction()
    : watcher_(CollectorTimings().reload_retry, PeriodicTask{CollectorTimings().statistics_interval_ms, &LogStatistics}),
      actor_(CollectorTimings().watcher_stop_limit_ms) {}

bool CNetActionColletction::Stop() {
  watcher_.SignalStop();
  actor_.Stop();
  // The abandoned watcher still waits on the stop event.
  if (actor_.abandoned()) return false;
  watcher_.CloseStopEvent();
  return true;
}

bool CNetActionColletction::InitOnce() {
  auto guard = Acquire(init_lock_);
  if (initialised_) return true;

  user_names_.Start(GetTickCount());
  initialised_ = 1;
  // From here on every outcome is final.
  const ScopeExit mark_done([this] { init_done_.store(true, std::memory_order_release); });

  if (!watcher_.Prepare()) return false;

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
  watcher_.CloseStopEvent();
  return false;
}

bool CNetActionColletction::BuildAndReport(const void* record, ActionKind kind) {
  // The record points into the agent's record; it is written out before
  // this call returns.
  LogRecord log;
  bool report = false;
  const bool ok = kind == ActionKind::kSocket ? _VistrelInfoToJson(record, log, &report)
                                              : _VistrelInfoExToJson(record, log, &report);
  if (!ok) return RejectUnknownAction();
  const bool socket = kind == ActionKind::kSocket;
  // A record whose building failed (its own ERROR line) counts with the
  // whitelisted ones: dropped without a report.
  if (!report) {
    CountAction(socket ? Counted::kSocketWhitelisted : Counted::kDnsWhitelisted);
    return true;
  }
  CountAction(socket ? Counted::kSocketReported : Counted::kDnsReported);
  const std::int32_t type = socket ? kReportTypeSocket : kReportTypeDns;
  framework::IReportFramework* framework = ReportFramework(framework_);
  if (!framework) framework = BindFramework(framework_);
  if (framework) {
    Report(framework, log, type);
  } else {
    HoldUnbound(log, type);
  }
  return true;
}

void CNetActionColletction::HoldUnbound(const LogRecord& log, std::int32_t type) {
  // Its content now, as it would have been submitted: the record points into
  // the agent's record, and its "time" is the action's.
  // Without the memory to hold it the report is lost, as when it cannot be built.
  try {
    std::string content;
    if (ReportContentText(log, type, &content)) HoldReport(framework_, std::move(content), type);
  } catch (...) {
  }
}

LogBuildContext CNetActionColletction::BuildContext() {
  // The name (and its tick) only for a record that is built, not for a dropped action.
  return LogBuildContext{watcher_.lists(), &CurrentUserName, &user_names_, SystemClock(), guids_};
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

void CNetActionColletction::OnActivate(Actor* actor) { watcher_.Run(*actor); }

}  // namespace halden
