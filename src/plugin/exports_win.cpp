// The plug-in's two exports. Nothing may leave them but a result.
#include <exception>

#include "common/process_wide.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/diag_log.h"
#include "plugin/collector_win.h"

namespace halden {
namespace {

// The process-wide objects go with the module's static objects, when the
// agent unloads it or the process ends: in UnloadOrder, collector first.
struct UnloadSequence {
  ~UnloadSequence() { g_process_objects.UnloadAll(); }
} g_unload_sequence;

}  // namespace
}  // namespace halden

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
