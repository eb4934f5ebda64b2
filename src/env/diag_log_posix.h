#pragma once
// The native build keeps the process-wide log in memory.
#include "env/memory_log_file.h"

namespace halden {

MemoryLogFile& NativeLogFile();

}  // namespace halden
