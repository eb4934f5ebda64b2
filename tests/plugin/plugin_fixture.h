#pragma once
// Drives the DLL as the agent does: loaded by full path, called by ordinal,
// unloaded at the end of each test so that no state leaks into the next.
#include <cstdint>
#include <string>

#include "common/win32.h"

namespace halden::testing {

class PluginModule {
 public:
  PluginModule();
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  bool loaded() const { return module_ != nullptr; }
  DWORD Notify(const void* record, DWORD ignored = 0) const;
  DWORD IsNeedWriteOldNetLog() const;
  // Unloads now, running the plug-in's teardown.
  void Unload();

 private:
  HMODULE module_ = nullptr;
  DWORD(WINAPI* notify_)(DWORD, const void*) = nullptr;
  DWORD(WINAPI* old_log_)() = nullptr;
};

// The agent's shared configuration block, created by the test before the
// plug-in opens it, so that the test can flip the switches.
class AgentSharedBlock {
 public:
  AgentSharedBlock(std::uint32_t socket_on, std::uint32_t dns_on);
  ~AgentSharedBlock();
  AgentSharedBlock(const AgentSharedBlock&) = delete;
  AgentSharedBlock& operator=(const AgentSharedBlock&) = delete;
  void Set(std::uint32_t socket_on, std::uint32_t dns_on);

 private:
  HANDLE mapping_ = nullptr;
  volatile std::uint32_t* view_ = nullptr;
};

// Whether a mapping of the shared block's name exists right now.
bool SharedBlockExists();

}  // namespace halden::testing
