#pragma once
// Lock ranks: every lock that nests with another has a place in one order, and
// a thread may take a lock only when every lock it already holds comes before
// it (docs/design.md, "Locks"). Debug and test builds check it on each
// acquisition (HALDEN_LOCK_RANK_CHECKS); in the shipped modules the check
// compiles away and a lock keeps only its rank, one byte.
#include <cstdint>

namespace halden {

// Outermost first. kUnranked locks are not checked and do not count.
enum class LockRank : std::uint8_t {
  kUnranked = 0,
  kConstruction,   // the process-wide construction lock
  kCollectorInit,  // the collector's Init
  kCompanionAttempt,  // a companion module's attempt (framework binding, GUID provider); never two at once
  kHeldReports,       // the reports held while no framework is bound
  kInstallDir,     // the installation directory cache and its module gate
  kHostCache,      // additions to a domain list's host cache
  kLogger,         // the diagnostic log's file: nothing is taken under it
};

// The rank's name as it reads in a violation report.
const char* LockRankName(LockRank rank);

struct LockRankViolation {
  LockRank wanted;  // the rank being taken
  LockRank held;    // the highest rank the thread holds
  bool again;       // the thread already holds this lock, which is not recursive
};

// Called on a violation. The default writes one line to stderr and aborts; a
// handler that returns lets the acquisition go ahead.
using LockRankViolationHandler = void (*)(const LockRankViolation&);
// Installs a handler (null for the default) and returns the one before.
LockRankViolationHandler SetLockRankViolationHandler(LockRankViolationHandler handler);

#ifdef HALDEN_LOCK_RANK_CHECKS
inline constexpr bool kLockRankChecks = true;
// Before the lock is taken: checks the order and notes the lock as held.
void NoteLockTaking(const void* lock, LockRank rank, bool recursive);
// Before the lock is released.
void NoteLockReleasing(const void* lock, LockRank rank);
#else
inline constexpr bool kLockRankChecks = false;
inline void NoteLockTaking(const void*, LockRank, bool) {}
inline void NoteLockReleasing(const void*, LockRank) {}
#endif

}  // namespace halden
