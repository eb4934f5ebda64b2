#include "whitelist/whitelist_watcher_win.h"

#include <algorithm>
#include <utility>

#include "common/agent_contract.h"
#include "common/md5.h"
#include "common/retry_pacing.h"
#include "whitelist/reload_pacing.h"
#include "common/text.h"
#include "common/scoped_handle_win.h"
#include "env/diagnostic_log.h"
#include "env/found_object_win.h"
#include "env/install_dir_win.h"
#include "whitelist/whitelist_load.h"

namespace halden {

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

constexpr char16_t kExitLine[] = u"Thread CNetActionColletction::OnActivate Exit";

// One list's change event and its rest.
struct WatchedList {
  const char16_t* kind;
  HANDLE event;
  ReloadPacing pacing{kReloadRestMs};
  NoteLimiter paced_note{kPacedNoteIntervalMs};
};

// Once a minute at most, however long the signals keep coming.
void NotePacedReload(WatchedList& list, DWORD now) {
  if (!list.paced_note.Due(now)) return;
  Logger().Log(kLogWarning,
               u"Whitelist %s change signals come faster than one per %d ms; reloads are paced",
               list.kind, static_cast<int>(kReloadRestMs));
}

std::u16string Md5Text(const FileMd5& md5) { return AsciiToUtf16(Md5HexLower(md5)); }

}  // namespace

WhitelistWatcher::WhitelistWatcher(const OpenRetry& reload_retry, PeriodicTask periodic)
    : reload_retry_(reload_retry), periodic_(periodic) {}

WhitelistWatcher::~WhitelistWatcher() { CloseStopEvent(); }

bool WhitelistWatcher::Prepare() {
  whitelist_path_ = JoinInstallPath(agent::kWhitelistFile);
  ip_list_loaded_ = 0;
  domain_list_loaded_ = 0;

  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_event_) {
    Logger().Log(kLogTrace, u"CreateEvent MyStopEvent Error gle[%d]", GetLastError());
    return false;
  }

  // No loop runs yet and dispatches wait for Init.
  ip_list_loaded_ = LoadIpList();
  domain_list_loaded_ = LoadDomainList();
  return true;
}

void WhitelistWatcher::SignalStop() {
  if (stop_event_) SetEvent(stop_event_);
}

void WhitelistWatcher::CloseStopEvent() {
  if (stop_event_) {
    CloseHandle(stop_event_);
    stop_event_ = nullptr;
  }
}

DWORD WhitelistWatcher::RunPeriodicTaskIfDue() {
  if (!periodic_.run || periodic_.interval_ms == 0) return INFINITE;
  const DWORD now = GetTickCount();
  if (now - periodic_last_ >= periodic_.interval_ms) {
    periodic_.run();
    periodic_last_ = now;
  }
  return periodic_.interval_ms - (now - periodic_last_);
}

void WhitelistWatcher::Run(Actor& actor) {
  Logger().Log(kLogTrace, u"CNetActionColletction::OnActivate Begin");
  periodic_last_ = GetTickCount();
  UniqueHandle ip_event;
  UniqueHandle domain_event;

  // The writer creates the events; until it has, look for them about once a
  // second, and say so once an hour.
  NoteLimiter ip_note(kObjectNoteIntervalMs);
  NoteLimiter domain_note(kObjectNoteIntervalMs);
  while (!ip_event || !domain_event) {
    ResetEvent(actor.done_event());
    const HANDLE actor_events[2] = {actor.stop_event(), actor.done_event()};
    // Stopped before the writer made its events: the watcher ends here, and
    // says so as it does from its waits.
    if (WaitForMultipleObjects(2, actor_events, FALSE, kOpenRetryMs) == WAIT_OBJECT_0) {
      Logger().Log(kLogTrace, kExitLine);
      return;
    }
    RunPeriodicTaskIfDue();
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
  const auto reload = [this, &lists](WatchedList& list, bool backlog) {
    if (&list == &lists[0]) {
      LoadIpList();
    } else {
      LoadDomainList();
    }
    list.pacing.Reloaded(GetTickCount(), backlog);
  };
  // Signals set while the events were looked for are served first; when they
  // came is not known, so they say nothing about how fast signals come.
  for (WatchedList& list : lists) {
    if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) break;
    if (WaitForSingleObject(list.event, 0) == WAIT_OBJECT_0) reload(list, true);
  }
  for (;;) {
    // The stop event comes first, so that no state of the change events can
    // keep the watcher from seeing it; then ip before domain.
    HANDLE waits[3] = {stop_event_, nullptr, nullptr};
    WatchedList* waited[3] = {nullptr, nullptr, nullptr};
    DWORD count = 1;
    DWORD timeout = RunPeriodicTaskIfDue();
    const DWORD now = GetTickCount();
    for (WatchedList& list : lists) {
      if (list.pacing.resting()) {
        timeout = std::min<DWORD>(timeout, list.pacing.RestLeft(now));
      } else {
        waits[count] = list.event;
        waited[count++] = &list;
      }
    }
    const DWORD result = WaitForMultipleObjects(count, waits, FALSE, timeout);
    if (result == WAIT_OBJECT_0) {
      Logger().Log(kLogTrace, kExitLine);
      return;
    }
    if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
      reload(*waited[result - WAIT_OBJECT_0], false);
    } else if (result == WAIT_TIMEOUT) {
      if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) continue;
      const DWORD rested = GetTickCount();
      for (WatchedList& list : lists) {
        if (!list.pacing.resting() || list.pacing.RestLeft(rested) != 0) continue;
        const bool too_fast = list.pacing.EndRest();
        // Signalled during the reload or the rest: served now, and rests again.
        if (WaitForSingleObject(list.event, 0) == WAIT_OBJECT_0) {
          if (too_fast) NotePacedReload(list, rested);
          reload(list, false);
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

// The file is read, decrypted and parsed before anything is replaced, so that
// a slow or failing reload never holds up the agent's threads; the lists are
// replaced whole, and a whitelist test sees the old list or the new one,
// never a mix.
bool WhitelistWatcher::ReadList(const char* kind, WhitelistList& list, std::int32_t* result,
                                FileMd5* md5) {
  // An installation not found at Init (App Paths written later) is looked for again.
  if (whitelist_path_.empty()) whitelist_path_ = JoinInstallPath(agent::kWhitelistFile);
  bool read = false;
  *result = ReadIpDnsList(list, whitelist_path_, kind, &read, reload_retry_, md5);
  return read;
}

// Each load that replaces a list says what is in force now and from which
// file, so that support can match it against the file on disk (md5sum).
std::int32_t WhitelistWatcher::LoadIpList() {
  WhitelistList list;
  std::int32_t result = 0;
  FileMd5 md5{};
  if (!ReadList("ip", list, &result, &md5)) return result;
  IpMaps fresh;
  ApplyIpList(list, fresh);
  const auto entries = static_cast<std::uint32_t>(fresh.v4.size() + fresh.v6.size());
  lists_.ReplaceIpList(std::move(fresh));
  Logger().Log(kLogTrace, u"Whitelist ip list loaded from %s: %u entries (file MD5 %s)", whitelist_path_,
               entries, Md5Text(md5));
  return result;
}

std::int32_t WhitelistWatcher::LoadDomainList() {
  WhitelistList list;
  std::int32_t result = 0;
  FileMd5 md5{};
  if (!ReadList("domain", list, &result, &md5)) return result;
  DomainMaps fresh;
  ApplyDomainList(list, fresh);
  const auto exact = static_cast<std::uint32_t>(fresh.exact.size());
  const auto wildcard = static_cast<std::uint32_t>(fresh.wildcard.size());
  lists_.ReplaceDomainList(std::move(fresh));
  Logger().Log(kLogTrace,
               u"Whitelist domain list loaded from %s: %u exact and %u wildcard entries (file MD5 %s)",
               whitelist_path_, exact, wildcard, Md5Text(md5));
  return result;
}

}  // namespace halden
