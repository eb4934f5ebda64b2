#pragma once
// What the agent prepares before it loads the plug-in: an installation
// directory with its companion modules and whitelist, the App Paths value that
// names it, the shared block with both switches on and the whitelist's change
// events. All of it is undone at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/app_paths_win.h"
#include "agent/change_events_win.h"
#include "agent/files_win.h"
#include "agent/plugin_module_win.h"
#include "agent/recordings_win.h"
#include "agent/shared_block_win.h"
#include "common/agent_contract.h"
#include "records/action_records.h"

namespace halden::testing {

// Signed doubles (test_paths::kSignedDir) that make an installation, each
// copied under the agent's name for it (common/agent_contract.h); "" leaves
// that file out.
struct AgentModules {
  std::u16string marker = agent::kMarkerFile;  // the build signs it under the marker's name
  std::u16string framework = u"ASCore_trusted.dll";
  std::u16string guid = u"ProGuidMgr_trusted.dll";
};

// Copies the modules into dir, which must exist, making EntClient\ for the
// GUID module; returns what failed, empty when nothing did.
std::string InstallAgentModules(const std::u16string& dir, const AgentModules& modules);

// Whether the doubles record what they are given, into files in the directory.
enum class Recording { kIntoTheDirectory, kNothing };

class AgentInstall {
 public:
  // framework and guid name the signed variants to install ("" for none). A
  // step that fails is reported (in a test: a failure of the test).
  explicit AgentInstall(const std::u16string& framework = u"ASCore_trusted.dll",
                        const std::u16string& guid = u"ProGuidMgr_trusted.dll",
                        Recording recording = Recording::kIntoTheDirectory);
  ~AgentInstall();
  AgentInstall(const AgentInstall&) = delete;
  AgentInstall& operator=(const AgentInstall&) = delete;

  // The directory, its modules, the App Paths value and the block are in place.
  bool ok() const { return ok_; }
  const std::u16string& dir() const { return folder_.path(); }
  std::u16string Path(std::u16string_view relative) const { return folder_.Path(relative); }

  // Encrypts the JSON text into the whitelist file; false when it cannot be written.
  bool WriteWhitelist(std::string_view json) const;
  // The file's bytes exactly as given, for files the writer would never make.
  bool WriteWhitelistBytes(std::string_view bytes) const;
  std::u16string whitelist_path() const { return Path(agent::kWhitelistFile); }

  void SetSwitches(std::uint32_t socket_on, std::uint32_t dns_on) { block_.SetSwitches(socket_on, dns_on); }
  // The agent without its block, for a name that somebody else holds.
  void CloseSharedBlock() { block_.Close(); }
  void SignalIpChange() const { events_.Signal(true, false); }
  void SignalDomainChange() const { events_.Signal(false, true); }
  // The writer's change events exist from construction; a writer that has not
  // started yet has none. A faulty writer may make the ip event manual-reset.
  void CreateEvents(bool manual_reset_ip = false);
  void CloseEvents() { events_.Close(); }

  std::u16string ascore_record() const { return Path(u"ascore.jsonl"); }
  std::u16string guid_record() const { return Path(u"guid.bin"); }
  doubles::AscoreRecording FrameworkRecording() const { return ReadFrameworkRecording(ascore_record()); }

 private:
  AppPathsOverride app_paths_;  // first: saved before anything changes it, put back last
  TempFolder folder_;
  AgentSharedBlock block_;
  ChangeEvents events_;
  bool ok_ = true;
};

// Items recorded by the framework double whose content holds the text; an
// address or a host appears once per item.
std::size_t ItemsFor(const AgentInstall& agent, std::string_view text);

// Sends the action until it is reported (or not, as asked), for up to ten
// seconds; false when its outcome never is the wanted one. needle names it in
// the items.
bool WaitUntilReported(const PluginModule& plugin, const AgentInstall& agent, const SocketRecord& record,
                       std::string_view needle, bool reported);

}  // namespace halden::testing
