#include "agent/plugin_module_win.h"

#include "agent/setup_failure.h"
#include "common/agent_contract.h"
#include "common/text.h"

namespace halden::testing {

DWORD PluginModule::Load(const std::u16string& dll, PluginSearch search) {
  Unload();
  switch (search) {
    case PluginSearch::kAgents:
      module_ = LoadLibraryExW(AsWide(dll), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
      break;
    case PluginSearch::kAlteredSearchPath:
      module_ = LoadLibraryExW(AsWide(dll), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      break;
    case PluginSearch::kDefault:
      module_ = LoadLibraryW(AsWide(dll));
      break;
  }
  if (!module_) return GetLastError();
  notify_ = reinterpret_cast<NotifyFn>(
      reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(agent::kNotifyOrdinal))));
  old_log_ = reinterpret_cast<OldLogFn>(
      reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(agent::kOldLogOrdinal))));
  return 0;
}

bool PluginModule::Unload() {
  notify_ = nullptr;
  old_log_ = nullptr;
  if (!module_) return true;
  const bool freed = FreeLibrary(module_) != FALSE;
  module_ = nullptr;
  return freed;
}

LoadedPlugin::LoadedPlugin(const char16_t* dll) {
  if (const DWORD error = Load(dll)) {
    ReportSetupFailure(Severity::kNonFatal, "cannot load " + Utf16ToUtf8(dll) + ", error " + std::to_string(error));
    return;
  }
  if (!notify()) ReportSetupFailure(Severity::kNonFatal, "the plug-in has no export at ordinal 1");
  if (!old_log()) ReportSetupFailure(Severity::kNonFatal, "the plug-in has no export at ordinal 2");
}

}  // namespace halden::testing
