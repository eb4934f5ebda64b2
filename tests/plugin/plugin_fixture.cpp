#include "plugin_fixture.h"

#include <gtest/gtest.h>

#include "env/shared_block_win.h"
#include "halden_test_paths.h"

namespace halden::testing {

PluginModule::PluginModule() {
  module_ = LoadLibraryExW(AsWide(test_paths::kPluginDll), nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  EXPECT_NE(module_, nullptr) << "cannot load the plug-in, error " << GetLastError();
  if (!module_) return;
  notify_ = reinterpret_cast<decltype(notify_)>(GetProcAddress(module_, MAKEINTRESOURCEA(1)));
  old_log_ = reinterpret_cast<decltype(old_log_)>(GetProcAddress(module_, MAKEINTRESOURCEA(2)));
  EXPECT_NE(notify_, nullptr);
  EXPECT_NE(old_log_, nullptr);
}

PluginModule::~PluginModule() { Unload(); }

void PluginModule::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  notify_ = nullptr;
  old_log_ = nullptr;
}

DWORD PluginModule::Notify(const void* record, DWORD ignored) const {
  return notify_ ? notify_(ignored, record) : 0xDEAD;
}

DWORD PluginModule::IsNeedWriteOldNetLog() const { return old_log_ ? old_log_() : 0xDEAD; }

AgentSharedBlock::AgentSharedBlock(std::uint32_t socket_on, std::uint32_t dns_on) {
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, kSharedBlockName);
  EXPECT_NE(mapping_, nullptr);
  if (mapping_) {
    view_ = static_cast<volatile std::uint32_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 64));
  }
  EXPECT_NE(view_, nullptr);
  Set(socket_on, dns_on);
}

AgentSharedBlock::~AgentSharedBlock() {
  if (view_) UnmapViewOfFile(const_cast<std::uint32_t*>(view_));
  if (mapping_) CloseHandle(mapping_);
}

void AgentSharedBlock::Set(std::uint32_t socket_on, std::uint32_t dns_on) {
  if (!view_) return;
  view_[0] = socket_on;
  view_[1] = dns_on;
}

bool SharedBlockExists() {
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, kSharedBlockName);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

}  // namespace halden::testing
