#pragma once
// The plug-in DLL as the agent's network monitor drives it: loaded by its full
// path, its two exports found by ordinal (common/agent_contract.h), unloaded
// at the end so that no state outlives the object.
#include <string>

#include "common/win32.h"
#include "halden_test_paths.h"

namespace halden::testing {

enum class PluginSearch {
  kAgents,             // the DLL's own folder and System32, as the agent loads it
  kAlteredSearchPath,  // LOAD_WITH_ALTERED_SEARCH_PATH, as a system without those flags
  kDefault,            // plain LoadLibraryW
};

// What a call gives when the DLL or the export is missing.
constexpr DWORD kNoPluginCall = 0xDEAD;

class PluginModule {
 public:
  using NotifyFn = DWORD(WINAPI*)(DWORD ignored, const void* record);
  using OldLogFn = DWORD(WINAPI*)();

  PluginModule() = default;
  ~PluginModule() { Unload(); }
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Unloads whatever is loaded, then loads the DLL; 0 on success, else the Win32 error.
  DWORD Load(const std::u16string& dll, PluginSearch search = PluginSearch::kAgents);
  // Runs the plug-in's teardown; false when FreeLibrary failed.
  bool Unload();

  bool loaded() const { return module_ != nullptr; }
  HMODULE handle() const { return module_; }
  NotifyFn notify() const { return notify_; }
  OldLogFn old_log() const { return old_log_; }
  DWORD Notify(const void* record, DWORD ignored = 0) const {
    return notify_ ? notify_(ignored, record) : kNoPluginCall;
  }
  DWORD IsNeedWriteOldNetLog() const { return old_log_ ? old_log_() : kNoPluginCall; }

 private:
  HMODULE module_ = nullptr;
  NotifyFn notify_ = nullptr;
  OldLogFn old_log_ = nullptr;
};

// The product's DLL (or the one given), loaded for a test; a load that fails
// or finds an export missing is reported (in a test: a failure of the test).
class LoadedPlugin : public PluginModule {
 public:
  explicit LoadedPlugin(const char16_t* dll = test_paths::kPluginDll);
};

}  // namespace halden::testing
