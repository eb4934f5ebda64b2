#include "common/thread_id.h"

#include <atomic>

namespace halden {

// A number per thread, as Windows gives: unique among the threads of the
// process, and cheap to ask (hashing std::thread::id costs an action's
// counting more than the rest of it).
std::uint32_t CurrentThreadId() {
  static std::atomic<std::uint32_t> last{0};
  thread_local const std::uint32_t id = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return id;
}

}  // namespace halden
