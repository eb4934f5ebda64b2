#include "agent/process_win.h"

#include <cstring>
#include <vector>

#include "common/system_exports_win.h"
#include "common/win32.h"
// After the Windows API, which it needs.
#include <psapi.h>

namespace halden::testing {

unsigned OpenHandleCount() {
  // The system handle table's layout (information class 16).
  struct Entry {
    ULONG process_id;
    UCHAR type;
    UCHAR flags;
    USHORT handle;
    void* object;
    ACCESS_MASK access;
  };
  using QueryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  const auto query = NtdllExport<QueryFn>("NtQuerySystemInformation");
  if (!query) return 0;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) break;
    if (status != static_cast<LONG>(0xC0000004) || buffer.size() > (1u << 26)) return 0;  // too small
    buffer.resize(buffer.size() * 2);
  }
  ULONG count = 0;
  std::memcpy(&count, buffer.data(), sizeof count);
  const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(void*));
  unsigned mine = 0;
  for (ULONG i = 0; i < count; ++i) mine += entries[i].process_id == GetCurrentProcessId();
  return mine;
}

ProcessMemory CurrentProcessMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  ProcessMemory memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    memory.working_set_kib = counters.WorkingSetSize / 1024;
    memory.private_kib = counters.PagefileUsage / 1024;
  }
  return memory;
}

}  // namespace halden::testing
