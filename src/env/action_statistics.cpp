#include "env/action_statistics.h"

#include <atomic>
#include <string>

#include "common/thread_id.h"
#include "env/diagnostic_log.h"

namespace halden {

namespace {

// 64 slots: threads of the agent rarely share one, and a shared one still
// counts exactly (the adds are atomic), it only costs the two threads the
// line's moves between their cores.
constexpr int kSlotBits = 6;
constexpr int kSlots = 1 << kSlotBits;
constexpr std::size_t kCacheLine = 64;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters must not take a lock on the action's path");

// One cache line per slot. A static array, never heap memory: an over-aligned
// type on the heap would import _aligned_malloc, which Windows XP's msvcrt lacks.
struct alignas(kCacheLine) Slot {
  std::atomic<std::uint64_t> counts[kCountedKinds];
};
static_assert(sizeof(Slot) == kCacheLine, "one slot per cache line");

// Zero when the module loads: counted since then.
Slot g_slots[kSlots];

// Windows thread ids are multiples of 4 and handed out close together; the
// multiplicative hash spreads them over the slots all the same.
int SlotOfThisThread() {
  return static_cast<int>((CurrentThreadId() * 0x9E3779B1u) >> (32 - kSlotBits));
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

void CountAction(Counted what) {
  g_slots[SlotOfThisThread()].counts[static_cast<int>(what)].fetch_add(1, std::memory_order_relaxed);
}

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
  for (const Slot& slot : g_slots) {
    for (int k = 0; k < kCountedKinds; ++k) totals.counts[k] += slot.counts[k].load(std::memory_order_relaxed);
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
