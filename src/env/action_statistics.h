#pragma once
// What the plug-in did with the actions it was given since it was loaded, for
// the support engineer's TRACE line. Counting is on every action's path, so
// it writes no memory that all threads share: each thread adds to one of a
// fixed set of slots, each on its own cache line, chosen by its thread id;
// the line adds the slots up.
#include <cstdint>

namespace halden {

enum class Counted : int {
  kSocketReported,     // built and handed to the report step
  kSocketWhitelisted,  // dropped by the builder without a record
  kSocketSwitchedOff,
  kDnsReported,
  kDnsWhitelisted,
  kDnsSwitchedOff,
  kRejected,           // refused by the dispatcher or a builder
  kFailedSubmission,   // the framework refused the item, or made none
};
constexpr int kCountedKinds = 8;

// Any thread, any time; lock-free, and no write shared with other threads
// unless two of them hash to one slot.
void CountAction(Counted what);

// The reports the held-report queue keeps and drops, as far as it counts them.
struct HeldReportCounts {
  std::uint64_t held = 0;
  std::uint64_t dropped = 0;
};
HeldReportCounts HeldReportCountsForStatistics();
// Called by the held-report queue (report/framework_binding_win): reports it
// took in, and reports it dropped (the oldest, when it was full).
void CountHeldReports(std::uint64_t held, std::uint64_t dropped);

struct StatisticsTotals {
  std::uint64_t counts[kCountedKinds] = {};
  HeldReportCounts held;
  std::uint64_t operator[](Counted what) const { return counts[static_cast<int>(what)]; }
};

// The sums over all slots. Concurrent counting may or may not be included.
StatisticsTotals ReadStatistics();

// Writes the TRACE "Statistics: ..." line of the totals so far.
void LogStatistics();

}  // namespace halden
