#include "env/action_statistics.h"

#include <atomic>
#include <string>

#include "common/clock.h"
#include "env/diag_log.h"

namespace halden {

namespace {

// 64 slots: threads of the agent rarely share one. The first thread that
// counts in a slot owns it and adds to its own counters with a plain load and
// store, no locked instruction; any other thread that hashes to the slot adds
// to its shared counters atomically, which is exact too, only dearer.
constexpr int kSlotBits = 6;
constexpr int kSlots = 1 << kSlotBits;
constexpr std::size_t kCacheLine = 64;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters must not take a lock on the action's path");

// Slots on cache lines of their own. A static array, never heap memory: an
// over-aligned type on the heap would import _aligned_malloc, which Windows
// XP's msvcrt lacks.
struct alignas(kCacheLine) Slot {
  // The thread that alone writes `owned`, 0 while none has claimed the slot.
  // Windows never gives two live threads one id, and an id given again
  // belongs to a thread started after the last one's end. (The native
  // build's ids are 32 bits of a hash, good enough for its tests.)
  std::atomic<std::uint32_t> owner;
  std::atomic<std::uint64_t> owned[kCountedKinds];
  std::atomic<std::uint64_t> shared[kCountedKinds];
};
static_assert(sizeof(Slot) % kCacheLine == 0, "slots share no cache line");

// Zero when the module loads: counted since then.
Slot g_slots[kSlots];

// Windows thread ids are multiples of 4 and handed out close together; the
// multiplicative hash spreads them over the slots all the same.
Slot& SlotOf(std::uint32_t thread) { return g_slots[(thread * 0x9E3779B1u) >> (32 - kSlotBits)]; }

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

void CountAction(Counted what) {
  const std::uint32_t thread = CurrentThreadId();
  Slot& slot = SlotOf(thread);
  std::uint32_t owner = slot.owner.load(std::memory_order_relaxed);
  if (owner == 0 && thread != 0 && slot.owner.compare_exchange_strong(owner, thread, std::memory_order_relaxed)) {
    owner = thread;
  }
  const int k = static_cast<int>(what);
  if (owner == thread) {
    std::atomic<std::uint64_t>& count = slot.owned[k];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    slot.shared[k].fetch_add(1, std::memory_order_relaxed);
  }
}

// The held-report queue is not there yet: nothing is ever held.
HeldReportCounts HeldReportCountsForStatistics() { return HeldReportCounts{}; }

StatisticsTotals ReadStatistics() {
  StatisticsTotals totals;
  for (const Slot& slot : g_slots) {
    for (int k = 0; k < kCountedKinds; ++k) {
      totals.counts[k] +=
          slot.owned[k].load(std::memory_order_relaxed) + slot.shared[k].load(std::memory_order_relaxed);
    }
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
