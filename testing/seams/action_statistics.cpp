#include "seams/action_statistics.h"

#include <atomic>
#include <cstdint>

#include "common/thread_id.h"

namespace halden {

bool MoveOwnCountNearCarryForTesting(Counted what) {
  using namespace statistics_detail;
  CountAction(what);
  const std::uint32_t id = CurrentThreadId();
  const int home = HomeSlot(id);
  for (int probe = 0; probe < kProbes; ++probe) {
    const int slot = (home + probe) & (kSlots - 1);
    if (g_owners[slot].load(std::memory_order_relaxed) != id) continue;
    g_owned[slot].low[static_cast<int>(what)].store(0xFFFFFFF0u, std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace halden
