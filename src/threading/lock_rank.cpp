#include "threading/lock_rank.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace halden {

namespace {

void AbortOnViolation(const LockRankViolation& violation) {
  if (violation.again) {
    std::fprintf(stderr, "lock rank violation: %s taken again by the thread that holds it\n",
                 LockRankName(violation.wanted));
  } else {
    std::fprintf(stderr, "lock rank violation: %s taken while holding %s\n", LockRankName(violation.wanted),
                 LockRankName(violation.held));
  }
  std::fflush(stderr);
  std::abort();
}

std::atomic<LockRankViolationHandler> g_handler{&AbortOnViolation};

}  // namespace

const char* LockRankName(LockRank rank) {
  switch (rank) {
    case LockRank::kUnranked: return "an unranked lock";
    case LockRank::kConstruction: return "the construction lock";
    case LockRank::kCollectorInit: return "the collector's init lock";
    case LockRank::kCompanionAttempt: return "a companion module's attempt lock";
    case LockRank::kHeldReports: return "the held reports' lock";
    case LockRank::kInstallDir: return "the installation directory's lock";
    case LockRank::kHostCache: return "a host cache's lock";
    case LockRank::kLogger: return "the diagnostic log's lock";
  }
  return "a lock of unknown rank";
}

LockRankViolationHandler SetLockRankViolationHandler(LockRankViolationHandler handler) {
  return g_handler.exchange(handler ? handler : &AbortOnViolation, std::memory_order_acq_rel);
}

#ifdef HALDEN_LOCK_RANK_CHECKS

namespace {

struct HeldLock {
  const void* lock;
  LockRank rank;
};

// The ranked locks this thread holds, in the order taken; a recursive lock
// taken again stands once more.
constexpr std::size_t kMaxHeld = 16;
thread_local HeldLock t_held[kMaxHeld];
thread_local std::size_t t_held_count = 0;

void Report(const LockRankViolation& violation) {
  g_handler.load(std::memory_order_acquire)(violation);
}

}  // namespace

void NoteLockTaking(const void* lock, LockRank rank, bool recursive) {
  if (rank == LockRank::kUnranked) return;
  bool holds_it = false;
  LockRank highest = LockRank::kUnranked;
  for (std::size_t i = 0; i < t_held_count; ++i) {
    if (t_held[i].lock == lock) holds_it = true;
    if (t_held[i].rank > highest) highest = t_held[i].rank;
  }
  if (holds_it && !recursive) {
    Report({rank, highest, true});
  } else if (!holds_it && highest >= rank) {
    Report({rank, highest, false});
  }
  // Past the bound the lock is not noted; its release finds nothing to remove.
  if (t_held_count < kMaxHeld) t_held[t_held_count++] = {lock, rank};
}

void NoteLockReleasing(const void* lock, LockRank rank) {
  if (rank == LockRank::kUnranked) return;
  for (std::size_t i = t_held_count; i-- > 0;) {
    if (t_held[i].lock != lock) continue;
    for (std::size_t j = i + 1; j < t_held_count; ++j) t_held[j - 1] = t_held[j];
    --t_held_count;
    return;
  }
}

#endif

}  // namespace halden
