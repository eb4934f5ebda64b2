#pragma once
// What the agent prepares before it loads the plug-in: an installation
// directory with its companion modules and whitelist, the registry value that
// names it, the shared block and the whitelist's change events.
#include <cstdint>
#include <string>

#include "common/win32.h"
#include "support/machine_win.h"
#include "support/record_builder.h"

namespace halden::testing {

class AgentInstall {
 public:
  // ascore and guid name the signed variants to install ("" for none).
  explicit AgentInstall(const std::u16string& ascore = u"ASCore_trusted.dll",
                        const std::u16string& guid = u"ProGuidMgr_trusted.dll");
  ~AgentInstall();
  AgentInstall(const AgentInstall&) = delete;
  AgentInstall& operator=(const AgentInstall&) = delete;

  const std::u16string& dir() const { return dir_; }
  std::u16string Path(const std::u16string& relative) const { return dir_ + u"\\" + relative; }

  // Encrypts the JSON text into EntClient\WhiteIpDns.dat.
  void WriteWhitelist(const std::string& json) const;
  // The file's bytes exactly as given, for files the writer would never make.
  void WriteWhitelistBytes(const std::string& bytes) const;
  std::u16string whitelist_path() const { return Path(u"EntClient\\WhiteIpDns.dat"); }
  void SetSwitches(std::uint32_t socket_on, std::uint32_t dns_on);
  // The agent without its block, for a name that somebody else holds.
  void CloseSharedBlock();
  void SignalIpChange() const { SetEvent(ip_event_); }
  void SignalDomainChange() const { SetEvent(domain_event_); }
  // The writer's change events exist from construction; a writer that has not
  // started yet has none. A faulty writer (or any user) may make the ip event
  // manual-reset, so that it stays signalled once set.
  void CreateEvents(bool manual_reset_ip = false);
  void CloseEvents();

  std::u16string ascore_record() const { return Path(u"ascore.jsonl"); }
  std::u16string guid_record() const { return Path(u"guid.bin"); }

 private:
  std::u16string dir_;
  HANDLE mapping_ = nullptr;
  volatile std::uint32_t* view_ = nullptr;
  HANDLE ip_event_ = nullptr;
  HANDLE domain_event_ = nullptr;
};

// The DLL, loaded fresh by full path and unloaded at the end of the scope.
class LoadedPlugin {
 public:
  explicit LoadedPlugin(const char16_t* dll = nullptr);  // default: the product's DLL
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
  DWORD Notify(const void* record) const { return notify_ ? notify_(0, record) : 0xDEAD; }
  void Unload();

 private:
  HMODULE module_ = nullptr;
  DWORD(WINAPI* notify_)(DWORD, const void*) = nullptr;
};

// A socket action to the remote endpoint, with the builder's other defaults.
SocketRecord SocketTo(TextStore& store, const std::u16string& remote);

// Items recorded by the framework double whose content holds the text; an
// address or a host appears once per item.
std::size_t ItemsFor(const AgentInstall& agent, const std::string& text);

// Sends the action until it is reported (or not, as asked), for up to ten
// seconds; false when its outcome never is the wanted one. needle names it in
// the items.
bool WaitUntilReported(const LoadedPlugin& plugin, const AgentInstall& agent, const SocketRecord& record,
                       const std::string& needle, bool reported);

inline std::string ReadFileBytes(const std::u16string& path) {
  return ReadFileBytes(std::wstring(AsWide(path)));
}

}  // namespace halden::testing
