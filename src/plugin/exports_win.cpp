// The plug-in's two exports. Nothing may leave them but a result.
#include <exception>

#include "common/text.h"
#include "common/win32.h"
#include "env/diag_log.h"
#include "plugin/collector_win.h"

extern "C" {

__declspec(nothrow) DWORD WINAPI VistrelNotify(DWORD /*ignored*/, const void* record) {
  try {
    auto& collector = halden::CNetActionColletction::Instance();
    collector.Init();
    return collector.Dispatch(record) ? 1 : 0;
  } catch (const std::exception& e) {
    try {
      halden::Logger().Log(halden::kLogError, u"VistrelNotify failed: %s",
                           halden::Utf8ToUtf16(e.what()));
    } catch (...) {
    }
  } catch (...) {
  }
  return 0;
}

DWORD WINAPI IsNeedWriteOldNetLog() { return 1; }

}  // extern "C"
