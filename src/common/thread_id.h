#pragma once
// The calling thread's numeric id, for the log's lines and for spreading
// threads over slots.
#include <cstdint>

namespace halden {

// Unique among the threads of the process while they run, and cheap to ask.
std::uint32_t CurrentThreadId();

}  // namespace halden
