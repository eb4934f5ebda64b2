// The plug-in's two exports. Nothing may leave them but a result.
#include <exception>

#include "common/process_wide.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/diagnostic_log.h"
#include "plugin/collector_win.h"

namespace halden {
namespace {

// Out of line: the handler's text and temporaries would otherwise give
// every call a guarded frame.
[[gnu::cold, gnu::noinline]] void LogNotifyFailure(const char* what) noexcept {
  // A call after the unload sequence (the collector refuses to be built
  // again) has no logger left to write to.
  if (ProcessObjectsUnloaded()) return;
  try {
    Logger().Log(kLogError, u"VistrelNotify failed: %s", Utf8ToUtf16(what));
  } catch (...) {
  }
}

}  // namespace
}  // namespace halden

extern "C" {

__declspec(nothrow) DWORD WINAPI VistrelNotify(DWORD /*ignored*/, const void* record) {
  try {
    auto& collector = halden::CNetActionColletction::Instance();
    collector.Init();
    return collector.Dispatch(record) ? 1 : 0;
  } catch (const std::exception& e) {
    halden::LogNotifyFailure(e.what());
  } catch (...) {
  }
  return 0;
}

DWORD WINAPI IsNeedWriteOldNetLog() { return 1; }

}  // extern "C"
