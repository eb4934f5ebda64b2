#include "threading/thread_yield.h"

#include "common/win32.h"

namespace halden {

void YieldWhileWaiting(unsigned attempt) {
  // SwitchToThread gives way only to threads ready on this processor.
  if (attempt < 64) {
    SwitchToThread();
  } else {
    Sleep(1);
  }
}

}  // namespace halden
