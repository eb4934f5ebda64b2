#pragma once
// What the agent's process holds while the plug-in runs in it.
#include <cstdint>

namespace halden::testing {

// The handles this process has open, from the system's handle table
// (GetProcessHandleCount answers 0 under Wine); 0 when it cannot be read.
unsigned OpenHandleCount();

struct ProcessMemory {
  std::uint64_t working_set_kib = 0;
  std::uint64_t private_kib = 0;
};
// Zero when it cannot be read.
ProcessMemory CurrentProcessMemory();

}  // namespace halden::testing
