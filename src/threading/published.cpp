#include "threading/published.h"

#include "common/thread_id.h"
#include "threading/thread_yield.h"

namespace halden {

void ReadEpochs::WaitForEarlierReaders() {
  const std::uint32_t old = epoch_.fetch_add(1, std::memory_order_seq_cst);
  for (Slot& slot : slots_) {
    for (unsigned attempt = 0; slot.readers[old & 1].load(std::memory_order_seq_cst) != 0; ++attempt) {
      YieldWhileWaiting(attempt);
    }
  }
}

}  // namespace halden
