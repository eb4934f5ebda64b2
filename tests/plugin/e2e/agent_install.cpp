/*
 * Sets up on the test machine what the plug-in looks for, then loads the DLL and sends it actions.
 * The constructor builds a directory of its own, registers it, creates the shared block and the
 * change events, and passes the recording paths through environment variables; the destructor
 * takes all of it back. The registry value, the variables and the kernel object names exist once
 * per machine or process, so only one AgentInstall should be alive at a time. The helpers at the
 * end judge an action by comparing the framework recording before and after it.
 */
#include "agent_install.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ascore/ascore_record.h"
#include "common/text.h"
#include "env/shared_block_win.h"
#include "proguidmgr/guid_record.h"
#include "support/machine_win.h"
#include "whitelist/whitelist_file.h"
#include "halden_test_paths.h"

namespace halden::testing {

namespace {

std::wstring Wide(const std::u16string& text) { return AsWide(text); }

constexpr wchar_t kIpEvent[] =
    L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_ip";
constexpr wchar_t kDomainEvent[] =
    L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_domain";

void CopyInto(const std::u16string& from, const std::u16string& to) {
  // A fatal assertion returns from this helper alone, so the constructor carries on after a failed
  // copy with the failure recorded.
  ASSERT_TRUE(CopyFileW(AsWide(from), AsWide(to), FALSE))
      << Utf16ToUtf8(from) << " error " << GetLastError();
}

void SetVariable(const wchar_t* name, const std::u16string& value) {
  // A null value deletes the variable, so the destructor passes u"" to unset it.
  SetEnvironmentVariableW(name, value.empty() ? nullptr : AsWide(value));
}

}  // namespace

AgentInstall::AgentInstall(const std::u16string& ascore, const std::u16string& guid) {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends its result with a backslash. Process id and counter keep names apart: the
  // second install of process 1234 gets halden-agent-1234-2.
  dir_ = std::u16string(AsUtf16(temp)) + u"halden-agent-" +
         AsciiToUtf16(std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
  // Process ids are reused, so an aborted earlier run may have left a directory of this name.
  RemoveTree(Wide(dir_));
  CreateDirectoryW(AsWide(dir_), nullptr);
  // CopyFileW creates no directories, so this one must exist before the GUID module is copied into
  // it.
  CreateDirectoryW(AsWide(Path(u"EntClient")), nullptr);
  const std::u16string signed_dir = test_paths::kSignedDir;
  CopyInto(signed_dir + u"\\safelive.dll", Path(u"safelive.dll"));
  if (!ascore.empty()) CopyInto(signed_dir + u"\\" + ascore, Path(u"ASCore.dll"));
  if (!guid.empty()) CopyInto(signed_dir + u"\\" + guid, Path(u"EntClient\\ProGuidMgr.dll"));

  EXPECT_TRUE(WriteAppPathsValue(Wide(dir_)));

  // Backed by the paging file and zero-filled when new, so both switches read 0 until SetSwitches
  // runs below.
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, kSharedBlockName);
  if (mapping_) {
    view_ = static_cast<volatile std::uint32_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 64));
  }
  EXPECT_NE(view_, nullptr);
  SetSwitches(1, 1);
  CreateEvents();

  SetVariable(doubles::kAscoreRecordVariableW, ascore_record());
  SetVariable(doubles::kGuidRecordVariable, guid_record());
}

// Clearing both members lets a test close the block early and the destructor call this again.
void AgentInstall::CloseSharedBlock() {
  if (view_) UnmapViewOfFile(const_cast<std::uint32_t*>(view_));
  if (mapping_) CloseHandle(mapping_);
  view_ = nullptr;
  mapping_ = nullptr;
}

AgentInstall::~AgentInstall() {
  SetVariable(doubles::kAscoreRecordVariableW, u"");
  SetVariable(doubles::kAscoreModeVariableW, u"");
  SetVariable(doubles::kGuidRecordVariable, u"");
  SetVariable(doubles::kGuidModeVariable, u"");
  CloseSharedBlock();
  CloseEvents();
  DeleteAppPathsValue();
  RemoveTree(Wide(dir_));
}

void AgentInstall::CreateEvents(bool manual_reset_ip) {
  // While an event of that name exists, CreateEventW opens it and ignores manual_reset_ip, so the
  // old handles go first.
  CloseEvents();
  // The writer's events reset themselves: one signal, one reload.
  ip_event_ = CreateEventW(nullptr, manual_reset_ip, FALSE, kIpEvent);
  domain_event_ = CreateEventW(nullptr, FALSE, FALSE, kDomainEvent);
  EXPECT_NE(ip_event_, nullptr);
  EXPECT_NE(domain_event_, nullptr);
}

void AgentInstall::CloseEvents() {
  if (ip_event_) CloseHandle(ip_event_);
  if (domain_event_) CloseHandle(domain_event_);
  ip_event_ = domain_event_ = nullptr;
}

void AgentInstall::WriteWhitelistBytes(const std::string& bytes) const {
  EXPECT_TRUE(WriteFileBytes(Wide(whitelist_path()), bytes));
}

void AgentInstall::WriteWhitelist(const std::string& json) const {
  const auto cipher =
      WhitelistCipher(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  WriteWhitelistBytes(std::string(cipher.begin(), cipher.end()));
}

void AgentInstall::SetSwitches(std::uint32_t socket_on, std::uint32_t dns_on) {
  // Once the block is closed there is nothing to write to, and the call does nothing.
  if (!view_) return;
  view_[0] = socket_on;
  view_[1] = dns_on;
}

LoadedPlugin::LoadedPlugin(const char16_t* dll) {
  // These flags need a full path and keep the current directory and PATH out of the search for
  // dependencies.
  module_ = LoadLibraryExW(AsWide(dll ? dll : test_paths::kPluginDll), nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  EXPECT_NE(module_, nullptr) << GetLastError();
  if (module_) {
    // Looked up by ordinal 1, not by name. If that fails, Notify returns 0xDEAD, which no test
    // takes for the expected 1.
    notify_ = reinterpret_cast<decltype(notify_)>(GetProcAddress(module_, MAKEINTRESOURCEA(1)));
  }
}

LoadedPlugin::~LoadedPlugin() { Unload(); }

void LoadedPlugin::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  notify_ = nullptr;
}

SocketRecord SocketTo(TextStore& store, const std::u16string& remote) {
  SocketAction action;
  action.remote = remote;
  return action.Build(store);
}

// The search resumes after each match, so text must not be empty.
std::size_t ItemsFor(const AgentInstall& agent, const std::string& text) {
  const std::string recording = ReadFileBytes(agent.ascore_record());
  std::size_t n = 0;
  for (std::size_t at = recording.find(text); at != std::string::npos;
       at = recording.find(text, at + text.size())) {
    ++n;
  }
  return n;
}

bool WaitUntilReported(const LoadedPlugin& plugin, const AgentInstall& agent, const SocketRecord& record,
                       const std::string& needle, bool reported) {
  for (int i = 0; i < 1000; ++i) {
    // Only growth counts, so items left by earlier attempts or tests of the same needle do not
    // matter.
    const std::size_t before = ItemsFor(agent, needle);
    plugin.Notify(&record);
    if ((ItemsFor(agent, needle) > before) == reported) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace halden::testing
