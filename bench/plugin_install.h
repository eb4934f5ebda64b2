#pragma once
// The agent's side of a timing run: an installation directory with the
// companion modules and whitelist, the registry value that names it, the
// shared block with the switches, the whitelist's change events, and the DLL
// loaded by its full path.
#include <cstdint>
#include <string>

#include "common/win32.h"

namespace halden::bench {

class PluginInstall {
 public:
  // File names in the signed-modules folder of the framework and GUID modules.
  PluginInstall(const std::u16string& ascore, const std::u16string& guid);
  ~PluginInstall();
  PluginInstall(const PluginInstall&) = delete;
  PluginInstall& operator=(const PluginInstall&) = delete;

  bool ok() const { return ok_; }
  std::u16string Path(const std::u16string& relative) const { return dir_ + u"\\" + relative; }

  // Encrypts the JSON text into EntClient\WhiteIpDns.dat.
  bool WriteWhitelist(const std::string& json) const;
  void SetSwitches(std::uint32_t socket_on, std::uint32_t dns_on);

 private:
  std::u16string dir_;
  bool ok_ = true;
  HANDLE mapping_ = nullptr;
  volatile std::uint32_t* view_ = nullptr;
  HANDLE ip_event_ = nullptr;
  HANDLE domain_event_ = nullptr;
};

class LoadedPlugin {
 public:
  LoadedPlugin();
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool ok() const { return notify_ != nullptr; }
  DWORD Notify(const void* record) const { return notify_(0, record); }

 private:
  HMODULE module_ = nullptr;
  DWORD(WINAPI* notify_)(DWORD, const void*) = nullptr;
};

}  // namespace halden::bench
