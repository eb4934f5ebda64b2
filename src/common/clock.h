#pragma once
// Local wall-clock time, behind an interface so that portable code and its
// tests do not depend on the system clock.
#include <cstdint>

namespace halden {

struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class IClock {
 public:
  virtual LocalTime Now() const = 0;

 protected:
  ~IClock() = default;
};

// The system's local time. On Windows the UTC clock is read per call and turned
// into local time once per second.
const IClock& SystemClock();

// The calling thread's numeric id.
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
