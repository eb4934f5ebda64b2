#pragma once
// Gives the processor away while waiting for other threads.

namespace halden {

// The attempt-th wait of a loop: a yield at first, then sleeps of about a
// millisecond, so that a waiter never keeps a lower-priority thread it waits
// for from running.
void YieldWhileWaiting(unsigned attempt);

}  // namespace halden
