#include "agent/agent_install_win.h"

#include "agent/agent_paths.h"
#include "agent/setup_failure.h"
#include "agent/whitelist_files.h"
#include "common/text.h"
#include "halden_test_paths.h"

namespace halden::testing {
namespace {

// The variables that steer the doubles; they record nothing while the record ones are unset.
constexpr const wchar_t* kDoubleVariables[] = {doubles::kAscoreRecordVariableW, doubles::kAscoreModeVariableW,
                                               doubles::kGuidRecordVariable, doubles::kGuidModeVariable};

std::string ErrorText(const char* what, const std::u16string& path, DWORD error) {
  return std::string(what) + " " + Utf16ToUtf8(path) + " (error " + std::to_string(error) + ")";
}

}  // namespace

std::string InstallAgentModules(const std::u16string& dir, const AgentModules& modules) {
  std::string failed;
  const auto note = [&failed](const std::string& text) { failed += (failed.empty() ? "" : "; ") + text; };
  const auto copy = [&](const std::u16string& signed_file, const char16_t* agent_name) {
    if (signed_file.empty()) return;
    const std::u16string from = std::u16string(test_paths::kSignedDir) + u"\\" + signed_file;
    if (const DWORD error = CopyFileOver(from, dir + u"\\" + agent_name)) note(ErrorText("cannot copy", from, error));
  };
  copy(modules.marker, agent::kMarkerFile);
  copy(modules.framework, agent::kFrameworkModule);
  if (!modules.guid.empty()) {
    const std::u16string folder = dir + u"\\" + FolderOf(agent::kGuidModule);
    if (const DWORD error = MakeDirectory(folder)) note(ErrorText("cannot make", folder, error));
  }
  copy(modules.guid, agent::kGuidModule);
  return failed;
}

AgentInstall::AgentInstall(const std::u16string& framework, const std::u16string& guid, Recording recording)
    : folder_(u"halden-agent") {
  for (const wchar_t* name : kDoubleVariables) SetEnvironmentVariableW(name, nullptr);
  if (!folder_.ok()) ReportSetupFailure(Severity::kFatal, ErrorText("cannot make", dir(), GetLastError()));
  MakeDirectory(Path(FolderOf(agent::kWhitelistFile)));
  const std::string failed = InstallAgentModules(dir(), AgentModules{agent::kMarkerFile, framework, guid});
  if (!failed.empty()) {
    ok_ = false;
    ReportSetupFailure(Severity::kFatal, failed);
  }
  if (const DWORD error = SetAppPathsValue(dir())) {
    ok_ = false;
    ReportSetupFailure(Severity::kNonFatal, "cannot set the App Paths value, error " + std::to_string(error));
  }
  if (const DWORD error = block_.Create()) {
    ok_ = false;
    ReportSetupFailure(Severity::kNonFatal, "cannot make the shared block, error " + std::to_string(error));
  }
  SetSwitches(1, 1);
  CreateEvents();
  if (recording == Recording::kIntoTheDirectory) {
    SetEnvironmentVariableW(doubles::kAscoreRecordVariableW, AsWide(ascore_record()));
    SetEnvironmentVariableW(doubles::kGuidRecordVariable, AsWide(guid_record()));
  }
}

AgentInstall::~AgentInstall() {
  for (const wchar_t* name : kDoubleVariables) SetEnvironmentVariableW(name, nullptr);
}

void AgentInstall::CreateEvents(bool manual_reset_ip) {
  if (const DWORD error = events_.Create(manual_reset_ip)) {
    ReportSetupFailure(Severity::kNonFatal, "cannot make the change events, error " + std::to_string(error));
  }
}

bool AgentInstall::WriteWhitelist(std::string_view json) const { return WriteWhitelistBytes(WhitelistCipherText(json)); }

bool AgentInstall::WriteWhitelistBytes(std::string_view bytes) const {
  if (const DWORD error = ReplaceFileBytes(whitelist_path(), bytes)) {
    ReportSetupFailure(Severity::kNonFatal, ErrorText("cannot write", whitelist_path(), error));
    return false;
  }
  return true;
}

std::size_t ItemsFor(const AgentInstall& agent, std::string_view text) {
  return CountInFile(agent.ascore_record(), text);
}

bool WaitUntilReported(const PluginModule& plugin, const AgentInstall& agent, const SocketRecord& record,
                       std::string_view needle, bool reported) {
  for (int i = 0; i < 1000; ++i) {
    const std::size_t before = ItemsFor(agent, needle);
    plugin.Notify(&record);
    if ((ItemsFor(agent, needle) > before) == reported) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace halden::testing
