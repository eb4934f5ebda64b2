#include "common/thread_id.h"

#include <mutex>
#include <vector>

namespace halden {

namespace {

// The ids of ended threads, handed out again as Windows reuses a thread's id
// once the thread has ended: what is keyed by the id (the statistics' slots)
// then passes on to a new thread here too, instead of staying with an id that
// never comes back. Never destroyed: a thread may end after static destruction.
struct FreeIds {
  std::mutex lock;
  std::vector<std::uint32_t> ids;
  std::uint32_t last = 0;
};
FreeIds& Free() {
  static FreeIds* const free = new FreeIds;
  return *free;
}

struct OwnId {
  OwnId() {
    FreeIds& free = Free();
    std::lock_guard<std::mutex> guard(free.lock);
    if (free.ids.empty()) {
      id = ++free.last;
    } else {
      id = free.ids.back();
      free.ids.pop_back();
    }
  }
  ~OwnId() {
    FreeIds& free = Free();
    std::lock_guard<std::mutex> guard(free.lock);
    free.ids.push_back(id);
  }
  OwnId(const OwnId&) = delete;
  OwnId& operator=(const OwnId&) = delete;
  std::uint32_t id;
};

}  // namespace

// A number per thread, as Windows gives: unique among the threads of the
// process while they run, and cheap to ask (hashing std::thread::id costs an
// action's counting more than the rest of it).
std::uint32_t CurrentThreadId() {
  thread_local const OwnId own;
  return own.id;
}

}  // namespace halden
