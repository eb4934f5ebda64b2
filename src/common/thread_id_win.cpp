#include "common/thread_id.h"

#include "common/win32.h"

namespace halden {

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace halden
