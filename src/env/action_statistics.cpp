#include "env/action_statistics.h"

#include <atomic>
#include <string>

#include "common/thread_id.h"
#include "env/diagnostic_log.h"

namespace halden {

namespace {

// Each thread counts in a slot of its own, claimed on its first action: one
// writer per slot, so a count is a plain 32-bit load and store, not a locked
// add (a 64-bit one is a cmpxchg8b loop on i686, about half of a switched-off
// action). A thread finds its slot from its id, and gives it back when it
// ends; ids are unique among the live threads, so a slot whose thread ended
// without giving it back passes to the next thread given that id. Threads
// that find no free slot near their own add to shared slots atomically.
// Either way every count is exact.
using statistics_detail::g_owned;
using statistics_detail::g_owners;
using statistics_detail::HomeSlot;
using statistics_detail::kCacheLine;
using statistics_detail::kProbes;
using statistics_detail::kSlots;
using statistics_detail::OwnedSlot;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters must not take a lock on the action's path");

// Static arrays, never heap memory: an over-aligned type on the heap would
// import _aligned_malloc, which Windows XP's msvcrt lacks. They live as long
// as the module, so no slot is freed under a thread.
struct alignas(kCacheLine) OwnedCarry {
  // Odd while the owner carries into a high half, so that a reader retries.
  std::atomic<std::uint32_t> generation;
  std::atomic<std::uint32_t> high[kCountedKinds];
};
struct alignas(kCacheLine) SharedSlot {
  std::atomic<std::uint64_t> counts[kCountedKinds];
};
static_assert(sizeof(OwnedSlot) == kCacheLine && sizeof(SharedSlot) == kCacheLine, "one slot per cache line");

// Zero when the module loads: counted since then. Thread ids are never 0.
OwnedCarry g_carries[kSlots];
SharedSlot g_shared[kSlots];  // for threads without a slot

}  // namespace

namespace statistics_detail {

OwnedSlot g_owned[kSlots];
alignas(kCacheLine) std::atomic<std::uint32_t> g_owners[kSlots];

// Once in 2^32 counts of a kind in a slot: its high half moves on.
void Carry(int slot, int what) {
  OwnedCarry& carry = g_carries[slot];
  const std::uint32_t generation = carry.generation.load(std::memory_order_relaxed);
  carry.generation.store(generation + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  carry.high[what].store(carry.high[what].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  g_owned[slot].low[what].store(0, std::memory_order_relaxed);
  carry.generation.store(generation + 2, std::memory_order_release);
}

// The first action of a thread, one whose own slot another thread has, or
// one that has none.
void CountAwayFromHome(std::uint32_t id, int home, int what) {
  for (int probe = 0; probe < kProbes; ++probe) {
    const int slot = (home + probe) & (kSlots - 1);
    std::uint32_t owner = g_owners[slot].load(std::memory_order_relaxed);
    // Acquire: a slot given back holds its last owner's counts, which this
    // thread goes on from.
    if (owner == 0 && g_owners[slot].compare_exchange_strong(owner, id, std::memory_order_acquire,
                                                             std::memory_order_relaxed)) {
      owner = id;
    }
    if (owner == id) return AddOwned(slot, what);
  }
  g_shared[home].counts[what].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace statistics_detail

void ReleaseCountingSlot(std::uint32_t thread_id) {
  const int home = HomeSlot(thread_id);
  // Every probe: a thread that took a slot near home while home was taken
  // may have claimed home too, once its owner gave it back.
  for (int probe = 0; probe < kProbes; ++probe) {
    std::atomic<std::uint32_t>& owner = g_owners[(home + probe) & (kSlots - 1)];
    if (owner.load(std::memory_order_relaxed) == thread_id) owner.store(0, std::memory_order_release);
  }
}

namespace {

// An owned slot's counts, each read whole: again if its owner carried meanwhile.
void AddOwnedSlot(int slot, std::uint64_t (&totals)[kCountedKinds]) {
  const OwnedCarry& carry = g_carries[slot];
  std::uint64_t counts[kCountedKinds];
  for (;;) {
    const std::uint32_t before = carry.generation.load(std::memory_order_acquire);
    for (int k = 0; k < kCountedKinds; ++k) {
      counts[k] = (static_cast<std::uint64_t>(carry.high[k].load(std::memory_order_relaxed)) << 32) |
                  g_owned[slot].low[k].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && carry.generation.load(std::memory_order_relaxed) == before) break;
  }
  for (int k = 0; k < kCountedKinds; ++k) totals[k] += counts[k];
}

std::u16string Decimal(std::uint64_t n) {
  char16_t digits[24];
  int at = 24;
  do {
    digits[--at] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  } while (n != 0);
  return std::u16string(digits + at, digits + 24);
}

}  // namespace

namespace {
// Counted only while no framework is bound, which no busy path is.
std::atomic<std::uint64_t> g_held_reports{0};
std::atomic<std::uint64_t> g_dropped_reports{0};
}  // namespace

void CountHeldReports(std::uint64_t held, std::uint64_t dropped) {
  if (held) g_held_reports.fetch_add(held, std::memory_order_relaxed);
  if (dropped) g_dropped_reports.fetch_add(dropped, std::memory_order_relaxed);
}

HeldReportCounts HeldReportCountsForStatistics() {
  HeldReportCounts counts;
  counts.held = g_held_reports.load(std::memory_order_relaxed);
  counts.dropped = g_dropped_reports.load(std::memory_order_relaxed);
  return counts;
}

StatisticsTotals ReadStatistics() {
  StatisticsTotals totals;
  for (int s = 0; s < kSlots; ++s) {
    AddOwnedSlot(s, totals.counts);
    for (int k = 0; k < kCountedKinds; ++k) totals.counts[k] += g_shared[s].counts[k].load(std::memory_order_relaxed);
  }
  totals.held = HeldReportCountsForStatistics();
  return totals;
}

void LogStatistics() {
  const StatisticsTotals t = ReadStatistics();
  Logger().Log(kLogTrace,
               u"Statistics: socket %s reported, %s whitelisted, %s switched off; dns %s reported, %s "
               u"whitelisted, %s switched off; %s rejected; %s held, %s dropped, %s failed submissions",
               Decimal(t[Counted::kSocketReported]), Decimal(t[Counted::kSocketWhitelisted]),
               Decimal(t[Counted::kSocketSwitchedOff]), Decimal(t[Counted::kDnsReported]),
               Decimal(t[Counted::kDnsWhitelisted]), Decimal(t[Counted::kDnsSwitchedOff]),
               Decimal(t[Counted::kRejected]), Decimal(t.held.held), Decimal(t.held.dropped),
               Decimal(t[Counted::kFailedSubmission]));
}

}  // namespace halden
