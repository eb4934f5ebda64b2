#include "agent/change_events_win.h"

#include "common/agent_contract.h"
#include "common/system_exports_win.h"

namespace halden::testing {
namespace {

// ntdll's query of an event's state: the only way to see whether a waiter
// took an auto-reset signal without taking it ourselves.
struct EventBasicInformation {
  LONG type;
  LONG state;
};
using NtQueryEventFn = LONG(NTAPI*)(HANDLE event, int information_class, void* information, ULONG length,
                                    ULONG* returned);
constexpr int kEventBasicInformation = 0;

NtQueryEventFn QueryEventFunction() {
  static const auto query = NtdllExport<NtQueryEventFn>("NtQueryEvent");
  return query;
}

}  // namespace

int EventState(HANDLE event) {
  const NtQueryEventFn query = QueryEventFunction();
  if (!query || !event) return -1;
  EventBasicInformation information{};
  if (query(event, kEventBasicInformation, &information, sizeof information, nullptr) < 0) return -1;
  return information.state != 0 ? 1 : 0;
}

DWORD ChangeEvents::Create(bool manual_reset_ip) {
  Close();
  ip_.reset(CreateEventW(nullptr, manual_reset_ip, FALSE, AsWide(agent::kIpChangeEvent)));
  if (!ip_) return GetLastError();
  existed_ = GetLastError() == ERROR_ALREADY_EXISTS;
  domain_.reset(CreateEventW(nullptr, FALSE, FALSE, AsWide(agent::kDomainChangeEvent)));
  if (!domain_) return GetLastError();
  existed_ = existed_ || GetLastError() == ERROR_ALREADY_EXISTS;
  return 0;
}

DWORD ChangeEvents::Open() {
  Close();
  ip_.reset(OpenEventW(EVENT_ALL_ACCESS, FALSE, AsWide(agent::kIpChangeEvent)));
  if (!ip_) return GetLastError();
  domain_.reset(OpenEventW(EVENT_ALL_ACCESS, FALSE, AsWide(agent::kDomainChangeEvent)));
  if (!domain_) return GetLastError();
  existed_ = true;
  return 0;
}

void ChangeEvents::Close() {
  ip_.reset();
  domain_.reset();
  existed_ = false;
}

void ChangeEvents::Signal(bool ip, bool domain) const {
  if (ip && ip_) SetEvent(ip_.get());
  if (domain && domain_) SetEvent(domain_.get());
}

bool ChangeEvents::WaitTaken(DWORD timeout_ms, DWORD fallback_ms, DWORD* waited_ms, bool* could_look) const {
  const ULONGLONG start = GetTickCount64();
  *could_look = EventState(ip()) >= 0 && EventState(domain()) >= 0;
  if (!*could_look) {
    Sleep(fallback_ms);
    *waited_ms = static_cast<DWORD>(GetTickCount64() - start);
    return false;
  }
  for (;;) {
    const bool pending = EventState(ip()) == 1 || EventState(domain()) == 1;
    *waited_ms = static_cast<DWORD>(GetTickCount64() - start);
    if (!pending) return true;
    if (*waited_ms >= timeout_ms) return false;
    Sleep(5);
  }
}

}  // namespace halden::testing
