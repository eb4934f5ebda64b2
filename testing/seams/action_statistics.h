#pragma once
// Tests' way to a thread's carry without counting to 2^32.
#include "env/action_statistics.h"

namespace halden {

// Counts `what` once on this thread, then moves the thread's own count of it
// to 16 below where its low half carries. False when the thread counts in a
// shared slot (all slots near its own are taken).
bool MoveOwnCountNearCarryForTesting(Counted what);

}  // namespace halden
