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

}  // namespace halden
