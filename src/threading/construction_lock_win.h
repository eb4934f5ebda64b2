#pragma once
// The process-wide construction lock: held while the collector or the GUID
// provider is constructed and while the reporting framework is bound.
// Statically initialised, so it works on the very first call from any
// thread, before any constructor ran: a critical section would first need
// one. Not recursive: nothing that holds it may take it again. The outermost
// lock (LockRank::kConstruction): no other lock is held when it is taken.

namespace halden {

class [[nodiscard]] ConstructionGuard {
 public:
  ConstructionGuard();
  ~ConstructionGuard();
  ConstructionGuard(const ConstructionGuard&) = delete;
  ConstructionGuard& operator=(const ConstructionGuard&) = delete;
};

// Holds the construction lock until the returned guard goes.
[[nodiscard]] inline ConstructionGuard AcquireConstructionLock() { return ConstructionGuard(); }

}  // namespace halden
