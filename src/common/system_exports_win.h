#pragma once
// Functions of ntdll and kernel32 that no import library offers or that not
// every supported Windows has: looked up at run time, so that the module
// imports nothing newer than Windows XP and works where one is missing.
#include <cstdint>
#include <type_traits>

#include "common/win32.h"

#include <winternl.h>

namespace halden {

// The export name of module, a system module that every process has mapped,
// as the function pointer type Fn; null where this Windows lacks it. Never
// loads a module, so no search order is involved.
template <class Fn>
Fn SystemExport(const wchar_t* module, const char* name) {
  static_assert(std::is_pointer_v<Fn>, "a function pointer type");
  const HMODULE handle = GetModuleHandleW(module);
  if (!handle) return nullptr;
  // Through void*: a direct cast between function pointer types warns.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

template <class Fn>
Fn NtdllExport(const char* name) {
  return SystemExport<Fn>(L"ntdll.dll", name);
}

template <class Fn>
Fn Kernel32Export(const char* name) {
  return SystemExport<Fn>(L"kernel32.dll", name);
}

// The Win32 error an NTSTATUS stands for; the status itself where ntdll
// cannot say.
inline std::uint32_t Win32ErrorOfStatus(LONG status) {
  using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);
  static const auto to_dos = NtdllExport<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  return to_dos ? to_dos(status) : static_cast<std::uint32_t>(status);
}

}  // namespace halden
