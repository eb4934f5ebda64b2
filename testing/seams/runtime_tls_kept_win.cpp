// The test builds of the DLL use the posix thread model, whose runtime's
// TlsAlloc calls are not wrapped and recorded: its slots stay taken.
#include "plugin/runtime_teardown_win.h"

namespace halden {

void ReleaseRuntimeTlsSlots() {}

}  // namespace halden
