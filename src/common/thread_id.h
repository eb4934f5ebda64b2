#pragma once
// The calling thread's numeric id, for the log's lines and for spreading
// threads over slots.
#include <cstdint>

namespace halden {

// Unique among the threads of the process while they run, and cheap to ask.
#if defined(_WIN32) && defined(__i386__)
// Counting an action asks for it: read where GetCurrentThreadId itself reads
// it, the thread's environment block (its client id's thread at fs:0x24),
// without the two calls into kernel32 and ntdll.
inline std::uint32_t CurrentThreadId() {
  std::uint32_t id;
  __asm__("movl %%fs:0x24, %0" : "=r"(id));
  return id;
}
#else
std::uint32_t CurrentThreadId();
#endif

}  // namespace halden
