#pragma once
// What the plug-in did with the actions it was given since it was loaded, for
// the support engineer's TRACE line. Counting is on every action's path, so
// it writes no memory that all threads share and takes no lock: each thread
// counts in a slot of its own, on its own cache line, found by its thread id;
// the line adds the slots up.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/thread_id.h"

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
// unless more of them than there are slots count at once.
inline void CountAction(Counted what);

// On a thread that is ending (the module's thread-detach notice): its slot,
// counts and all, passes to the next thread that needs one. Otherwise a slot
// stays with an ended thread until the system hands its id out again, which
// Wine never does soon: once as many threads had come and gone as there are
// slots, every new thread counted through the shared ones.
void ReleaseCountingSlot(std::uint32_t thread_id);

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

// Inline: a switched-off action does little more than count itself.
namespace statistics_detail {

constexpr int kSlotBits = 6;
constexpr int kSlots = 1 << kSlotBits;
constexpr std::size_t kCacheLine = 64;
constexpr int kProbes = 4;  // slots a thread tries from its own

struct alignas(kCacheLine) OwnedSlot {
  std::atomic<std::uint32_t> low[kCountedKinds];  // the low halves, written by the owner only
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the owned counters take no lock");

extern OwnedSlot g_owned[kSlots];
extern std::atomic<std::uint32_t> g_owners[kSlots];  // the owner's thread id, or 0

// Windows thread ids are multiples of 4 and handed out close together; the
// multiplicative hash spreads them over the slots all the same.
inline int HomeSlot(std::uint32_t id) { return static_cast<int>((id * 0x9E3779B1u) >> (32 - kSlotBits)); }

void Carry(int slot, int what);
void CountAwayFromHome(std::uint32_t id, int home, int what);

inline void AddOwned(int slot, int what) {
  std::atomic<std::uint32_t>& low = g_owned[slot].low[what];
  const std::uint32_t next = low.load(std::memory_order_relaxed) + 1;
  if (next == 0) return Carry(slot, what);
  low.store(next, std::memory_order_relaxed);
}

}  // namespace statistics_detail

inline void CountAction(Counted what) {
  using namespace statistics_detail;
  const std::uint32_t id = CurrentThreadId();
  const int home = HomeSlot(id);
  if (g_owners[home].load(std::memory_order_relaxed) == id) return AddOwned(home, static_cast<int>(what));
  CountAwayFromHome(id, home, static_cast<int>(what));
}

}  // namespace halden
