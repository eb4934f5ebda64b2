#pragma once
// Tests' way into the portable diagnostic logger.
#include <cstdint>

#include "env/diagnostic_log.h"
#include "threading/locker.h"

namespace halden {

struct DiagnosticLoggerSeam {
  // For tests that cannot write 20 MiB quickly; 0 means no limit.
  static void SetSizeLimit(DiagnosticLogger& logger, std::uint32_t limit) {
    auto guard = Acquire(logger.lock_);
    logger.size_limit_ = limit;
  }
};

}  // namespace halden
