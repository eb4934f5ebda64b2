#include "threading/published.h"

#include "common/thread_id.h"
#include "threading/thread_yield.h"

namespace halden {

ReadEpochs::Slot& ReadEpochs::SlotOfThisThread() {
  // Fibonacci hashing: Windows thread ids are multiples of four, and a native
  // thread's id may be an aligned address; the top bits spread both.
  const std::uint32_t mixed = CurrentThreadId() * 2654435769u;
  return slots_[mixed >> 27];
}

ReadEpochs::Pin ReadEpochs::Enter() {
  Slot& slot = SlotOfThisThread();
  std::uint32_t epoch = epoch_.load(std::memory_order_seq_cst);
  for (;;) {
    std::atomic<std::uint32_t>& count = slot.readers[epoch & 1];
    count.fetch_add(1, std::memory_order_seq_cst);
    // Counted while the epoch still stood: a writer that moves it from here
    // on sees this count and waits for it. Otherwise count again under the
    // new epoch, whose writer has published before moving it.
    const std::uint32_t now = epoch_.load(std::memory_order_seq_cst);
    if (now == epoch) return Pin(count);
    count.fetch_sub(1, std::memory_order_release);
    epoch = now;
  }
}

void ReadEpochs::WaitForEarlierReaders() {
  const std::uint32_t old = epoch_.fetch_add(1, std::memory_order_seq_cst);
  for (Slot& slot : slots_) {
    for (unsigned attempt = 0; slot.readers[old & 1].load(std::memory_order_seq_cst) != 0; ++attempt) {
      YieldWhileWaiting(attempt);
    }
  }
}

}  // namespace halden
