#include "threading/thread_yield.h"

#include <chrono>
#include <thread>

namespace halden {

void YieldWhileWaiting(unsigned attempt) {
  if (attempt < 64) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace halden
