#include "common/thread_id.h"

#include "common/win32.h"

namespace halden {

#if !defined(__i386__)
std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
#endif

}  // namespace halden
