#pragma once
// A clock that always reads the time it was given, so that records and log
// lines can be compared whole.
#include "common/clock.h"

namespace halden::testing {

class FixedClock final : public IClock {
 public:
  explicit constexpr FixedClock(LocalTime time) : time_(time) {}
  LocalTime Now() const override { return time_; }

 private:
  LocalTime time_;
};

}  // namespace halden::testing
