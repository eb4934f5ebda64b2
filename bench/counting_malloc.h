#pragma once
// A counting allocator for the native benchmarks: glibc's malloc family is
// replaced by forwarders that count calls and bytes while counting is on.
// Not available under AddressSanitizer, which brings its own allocator.
#include <cstddef>
#include <cstdint>

namespace halden::bench {

struct HeapCounts {
  std::uint64_t allocations = 0;  // malloc, calloc, realloc, aligned forms
  std::uint64_t frees = 0;        // free of a non-null block
  std::uint64_t bytes = 0;        // bytes requested
};

// False when the build cannot count (sanitizers).
bool HeapCountingAvailable();
void StartHeapCounting();
HeapCounts StopHeapCounting();

}  // namespace halden::bench
