// The same decisions over the running system, as far as a console program
// under an ordinary account can drive them.
#include "env/identity_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "agent/log_tail.h"
#include "common/system_exports_win.h"

namespace halden {
namespace {

using testing::Narrow;

// GetUserNameW with room to spare, for comparison with the seam's fixed buffer.
std::u16string ThreadAccountFromTheSystem() {
  wchar_t name[1024] = {};
  DWORD size = 1024;
  if (!GetUserNameW(name, &size)) return std::u16string();
  return AsUtf16(name);
}

std::u16string OwnExeName() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::u16string text(AsUtf16(path), length);
  return text.substr(text.find_last_of(u"\\/") + 1);
}

OsVersionInfo RtlGetVersionDirectly() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto rtl_get_version = NtdllExport<RtlGetVersionFunction>("RtlGetVersion");
  OsVersionInfo version;
  if (!rtl_get_version) return version;
  OSVERSIONINFOW record = {};
  record.dwOSVersionInfoSize = sizeof record;
  if (rtl_get_version(&record) != 0) return version;
  version.major = record.dwMajorVersion;
  version.minor = record.dwMinorVersion;
  version.platform_id = record.dwPlatformId;
  return version;
}

// The real system with chosen answers taken away, to walk the fallbacks for real.
class ReducedSystem final : public WinIdentitySystem {
 public:
  bool without_version_ex = false;
  bool without_registry = false;
  const char16_t* thread_account = nullptr;  // said instead of the real account when set
  std::vector<std::string> calls;

  bool ThreadAccountName(char16_t* buffer, std::uint32_t& size) override {
    if (!thread_account) return WinIdentitySystem::ThreadAccountName(buffer, size);
    const std::u16string name(thread_account);
    if (size < name.size() + 1) return false;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    size = static_cast<std::uint32_t>(name.size() + 1);
    return true;
  }
  bool CurrentSessionUserName(std::u16string& name, std::uint32_t& error) override {
    calls.push_back("CurrentSessionUserName");
    return WinIdentitySystem::CurrentSessionUserName(name, error);
  }
  bool ProcessSnapshot(std::vector<ProcessEntry>& processes) override {
    calls.push_back("ProcessSnapshot");
    return WinIdentitySystem::ProcessSnapshot(processes);
  }
  bool ProcessAccountName(std::uint32_t pid, std::u16string& name) override {
    calls.push_back("ProcessAccountName");
    return WinIdentitySystem::ProcessAccountName(pid, name);
  }

  bool VersionEx(OsVersionInfo& version) override {
    calls.push_back("VersionEx");
    return !without_version_ex && WinIdentitySystem::VersionEx(version);
  }
  bool RegistryCurrentVersion(std::u16string& text) override {
    calls.push_back("RegistryCurrentVersion");
    return !without_registry && WinIdentitySystem::RegistryCurrentVersion(text);
  }
  std::uint32_t BasicVersion() override {
    calls.push_back("BasicVersion");
    return WinIdentitySystem::BasicVersion();
  }
  bool RtlVersion(std::int32_t& status, OsVersionInfo& version) override {
    calls.push_back("RtlVersion");
    return WinIdentitySystem::RtlVersion(status, version);
  }
};

TEST(RealIdentitySystem, ThreadAccountIsGetUserNameWsAnswer) {
  const std::u16string expected = ThreadAccountFromTheSystem();
  ASSERT_FALSE(expected.empty());
  // Wine reports the Unix account and sets USERNAME to the same.
  wchar_t env_user[256] = {};
  if (GetEnvironmentVariableW(L"USERNAME", env_user, 256) > 0) {
    EXPECT_EQ(Narrow(expected), Narrow(AsUtf16(env_user)));
  }

  WinIdentitySystem system;
  char16_t buffer[256] = {};
  std::uint32_t size = 256;
  ASSERT_TRUE(system.ThreadAccountName(buffer, size));
  EXPECT_EQ(Narrow(buffer), Narrow(expected));
  EXPECT_EQ(size, expected.size() + 1);
}

TEST(RealIdentitySystem, ThreadAccountThatDoesNotFitFails) {
  const std::u16string expected = ThreadAccountFromTheSystem();
  ASSERT_FALSE(expected.empty());
  WinIdentitySystem system;
  std::vector<char16_t> buffer(expected.size(), u'#');
  // Room for the name but not its terminator.
  std::uint32_t size = static_cast<std::uint32_t>(expected.size());
  SetLastError(0);
  EXPECT_FALSE(system.ThreadAccountName(buffer.data(), size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, expected.size() + 1);
}

TEST(RealIdentitySystem, SessionQuerySucceedsWithTheLoggedOnUser) {
  WinIdentitySystem system;
  std::u16string name = u"unchanged";
  std::uint32_t error = 0xFFFFFFFFu;
  ASSERT_TRUE(system.CurrentSessionUserName(name, error));
  // A console program runs in the session of the user who started it.
  EXPECT_EQ(Narrow(name), Narrow(ThreadAccountFromTheSystem()));

  std::u16string user = u"SYSTEM";
  EXPECT_TRUE(GetLogUserXPLater(system, user));
  EXPECT_EQ(Narrow(user), Narrow(name));
}

TEST(RealIdentitySystem, SnapshotHoldsThisProcess) {
  WinIdentitySystem system;
  std::vector<ProcessEntry> processes;
  ASSERT_TRUE(system.ProcessSnapshot(processes));
  const std::u16string own_name = OwnExeName();
  int found = 0;
  for (const ProcessEntry& p : processes) {
    if (p.pid != GetCurrentProcessId()) continue;
    ++found;
    EXPECT_TRUE(EqualsIgnoringAsciiCase(p.exe_name, own_name))
        << Narrow(p.exe_name) << " vs " << Narrow(own_name);
  }
  EXPECT_EQ(found, 1);
  EXPECT_GT(processes.size(), 1u);
}

TEST(RealIdentitySystem, ProcessAccountOfThisProcessIsTheThreadAccount) {
  wchar_t name[260];
  std::fill(std::begin(name), std::end(name), L'#');
  ASSERT_TRUE(GetProcessAccountName(GetCurrentProcessId(), name));
  EXPECT_EQ(Narrow(AsUtf16(name)), Narrow(ThreadAccountFromTheSystem()));

  WinIdentitySystem system;
  std::u16string account;
  ASSERT_TRUE(system.ProcessAccountName(GetCurrentProcessId(), account));
  EXPECT_EQ(Narrow(account), Narrow(ThreadAccountFromTheSystem()));
}

TEST(RealIdentitySystem, ProcessAccountOfAnUnopenableProcessFails) {
  // Process 0 is the idle process on Windows; nobody may open it.
  wchar_t name[260] = L"unchanged";
  SetLastError(0);
  EXPECT_FALSE(GetProcessAccountName(0, name));
  EXPECT_NE(GetLastError(), 0u);
  std::u16string account = u"unchanged";
  WinIdentitySystem system;
  EXPECT_FALSE(system.ProcessAccountName(0, account));
  EXPECT_EQ(Narrow(account), "unchanged");
}

TEST(RealIdentitySystem, ExplorerUserIsTheOwnerOfTheDesktopShell) {
  // Wine starts its explorer.exe when a program first needs the desktop.
  ASSERT_NE(GetDesktopWindow(), nullptr);
  WinIdentitySystem system;
  std::vector<ProcessEntry> processes;
  ASSERT_TRUE(system.ProcessSnapshot(processes));
  bool shell_runs = false;
  for (const ProcessEntry& p : processes) shell_runs |= EqualsIgnoringAsciiCase(p.exe_name, u"explorer.exe");
  ASSERT_TRUE(shell_runs);

  std::u16string user = u"before";
  EXPECT_TRUE(GetExplorerUser(system, user));
  EXPECT_EQ(Narrow(user), Narrow(ThreadAccountFromTheSystem()));
}

std::u16string HklmVersionText(const wchar_t* value_name) {
  wchar_t value[64] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", value_name,
                   RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return std::u16string();
  }
  return AsUtf16(value);
}

// Windows has kept this text at one digit, a dot and the minor ("6.3" on 10
// and 11 too); Wine set to Windows 10 writes "10.0".
bool IsWindowsStyleVersionText(const std::u16string& text) {
  return text.size() >= 3 && text[0] >= u'0' && text[0] <= u'9' && text[1] == u'.';
}

// The Windows that Wine was told to be: a "Version" under HKCU\Software\Wine, for
// this program or for all; empty when the prefix's own version keys decide.
std::u16string WineVersionOverride() {
  const std::u16string per_program = u"Software\\Wine\\AppDefaults\\" + OwnExeName();
  for (const std::u16string& key : {per_program, std::u16string(u"Software\\Wine")}) {
    wchar_t value[64] = {};
    DWORD bytes = sizeof value - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, AsWide(key), L"Version", RRF_RT_REG_SZ, nullptr, value, &bytes) ==
        ERROR_SUCCESS) {
      return AsUtf16(value);
    }
  }
  return std::u16string();
}

std::uint32_t DecimalValue(std::u16string_view text) {
  std::uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return value;
}

TEST(RealIdentitySystem, VersionFromEveryFallbackAgreesWithRtlGetVersion) {
  const OsVersionInfo truth = RtlGetVersionDirectly();
  ASSERT_GT(truth.major, 0u);
  const bool from_62_on = truth.major > 6 || (truth.major == 6 && truth.minor >= 2);
  // A version query that pretends (6.2 on 8.1 and later) is corrected by
  // RtlGetVersion, so each route ends at the true version.
  struct Route {
    const char* name;
    bool without_version_ex;
    bool without_registry;
    std::vector<std::string> first_calls;
  };
  const Route routes[] = {
      {"version query", false, false, {"VersionEx"}},
      {"registry text", true, false, {"VersionEx", "RegistryCurrentVersion"}},
      {"GetVersion", true, true, {"VersionEx", "RegistryCurrentVersion", "BasicVersion"}},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    if (route.without_version_ex && !route.without_registry &&
        (!IsWindowsStyleVersionText(HklmVersionText(L"CurrentVersion")) ||
         !WineVersionOverride().empty())) {
      // A text the one-digit rule cannot read (the portable tests cover it), or a
      // Wine override that the registry does not follow.
      continue;
    }
    ReducedSystem system;
    system.without_version_ex = route.without_version_ex;
    system.without_registry = route.without_registry;
    OsVersionInfo version;
    EXPECT_TRUE(GetOsVersion(system, version));
    EXPECT_EQ(version.major, truth.major);
    EXPECT_EQ(version.minor, truth.minor);
    EXPECT_EQ(version.platform_id, static_cast<std::uint32_t>(VER_PLATFORM_WIN32_NT));
    std::vector<std::string> expected_calls = route.first_calls;
    if (from_62_on) expected_calls.push_back("RtlVersion");
    EXPECT_EQ(system.calls, expected_calls);
  }
}

TEST(RealIdentitySystem, VersionQueryGivesTheFullRecord) {
  WinIdentitySystem system;
  OsVersionInfo version;
  ASSERT_TRUE(system.VersionEx(version));
  OSVERSIONINFOW record = {};
  record.dwOSVersionInfoSize = sizeof record;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  ASSERT_TRUE(GetVersionExW(&record));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  EXPECT_EQ(version.major, record.dwMajorVersion);
  EXPECT_EQ(version.minor, record.dwMinorVersion);
  EXPECT_EQ(version.build, record.dwBuildNumber);
  EXPECT_EQ(version.platform_id, record.dwPlatformId);
  EXPECT_EQ(Narrow(version.service_pack), Narrow(AsUtf16(record.szCSDVersion)));
  EXPECT_GT(version.build, 0u);
}

TEST(RealIdentitySystem, RegistryGivesTheVersionTextWithoutItsTerminator) {
  WinIdentitySystem system;
  std::u16string text;
  ASSERT_TRUE(system.RegistryCurrentVersion(text));
  // Digits around a single dot, nothing else.
  const std::size_t dot = text.find(u'.');
  ASSERT_NE(dot, std::u16string::npos) << Narrow(text);
  EXPECT_GT(dot, 0u);
  EXPECT_LT(dot + 1, text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == dot) continue;
    EXPECT_TRUE(text[i] >= u'0' && text[i] <= u'9') << Narrow(text);
  }
}

TEST(RealIdentitySystem, UnderWineTheVersionIsWhatThePrefixSays) {
  if (!NtdllExport<FARPROC>("wine_get_version")) {
    GTEST_SKIP() << "not running under Wine";
  }
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  const std::u16string override_name = WineVersionOverride();
  if (override_name.empty()) {
    // Wine takes the version from these keys; a new Wine 8 prefix holds "6.1", 7601, Service Pack 1.
    const std::u16string text = HklmVersionText(L"CurrentVersion");
    const std::size_t dot = text.find(u'.');
    ASSERT_NE(dot, std::u16string::npos) << Narrow(text);
    major = DecimalValue(text);
    minor = DecimalValue(std::u16string_view(text).substr(dot + 1));
  } else {
    struct Known {
      const char16_t* name;
      std::uint32_t major;
      std::uint32_t minor;
    };
    const Known known[] = {{u"win7", 6, 1},  {u"win2008r2", 6, 1}, {u"win8", 6, 2}, {u"win81", 6, 3},
                           {u"win10", 10, 0}, {u"vista", 6, 0},    {u"winxp", 5, 1}, {u"win2k", 5, 0}};
    for (const Known& k : known) {
      if (override_name == k.name) {
        major = k.major;
        minor = k.minor;
      }
    }
    if (major == 0) GTEST_SKIP() << "Wine set to " << Narrow(override_name);
  }

  WinIdentitySystem system;
  OsVersionInfo version;
  ASSERT_TRUE(GetOsVersion(system, version));
  EXPECT_EQ(version.major, major);
  EXPECT_EQ(version.minor, minor);
  if (override_name.empty()) {
    EXPECT_EQ(version.build, DecimalValue(HklmVersionText(L"CurrentBuildNumber")));
    EXPECT_EQ(Narrow(version.service_pack), Narrow(HklmVersionText(L"CSDVersion")));
  }
}

// Set by the test runs in prefixes told to be another Windows, so that a
// version override that did not take cannot pass for the branch it should reach.
TEST(RealIdentitySystem, TheSystemReportsTheWindowsThisRunAskedFor) {
  const char* wanted = std::getenv("HALDEN_EXPECTED_WINDOWS");
  if (!wanted) GTEST_SKIP() << "HALDEN_EXPECTED_WINDOWS is not set";
  WinIdentitySystem system;
  OsVersionInfo version;
  ASSERT_TRUE(GetOsVersion(system, version));
  EXPECT_EQ(std::to_string(version.major) + "." + std::to_string(version.minor), wanted);
  const OsVersionInfo truth = RtlGetVersionDirectly();
  EXPECT_EQ(std::to_string(truth.major) + "." + std::to_string(truth.minor), wanted);
}

// The system account's lookup with every answer real but the thread's account:
// from XP (5.1) on the session query is asked first, and as it names this
// user, no process is inspected; before XP only the shell's owner is asked.
TEST(RealIdentitySystem, SystemAccountTakesTheBranchOfTheRunningWindows) {
  ASSERT_NE(GetDesktopWindow(), nullptr);  // Wine starts explorer.exe for the desktop
  const OsVersionInfo truth = RtlGetVersionDirectly();
  ASSERT_GT(truth.major, 0u);
  const bool before_xp = truth.major < 5 || (truth.major == 5 && truth.minor == 0);

  ReducedSystem system;
  system.thread_account = u"SYSTEM";
  const std::u16string user = GetUserName(system);
  EXPECT_EQ(Narrow(user), Narrow(ThreadAccountFromTheSystem()));
  const std::vector<std::string> expected =
      before_xp ? std::vector<std::string>{"VersionEx", "ProcessSnapshot", "ProcessAccountName"}
                : std::vector<std::string>{"VersionEx", "CurrentSessionUserName"};
  EXPECT_EQ(system.calls, expected) << "Windows " << truth.major << "." << truth.minor;
}

TEST(RealIdentitySystem, GetUserNameIsTheThreadAccountForAnOrdinaryUser) {
  const std::u16string thread_account = ThreadAccountFromTheSystem();
  ASSERT_FALSE(EqualsIgnoringAsciiCase(thread_account, u"system"))
      << "these tests run under an ordinary account";
  EXPECT_EQ(Narrow(GetUserName()), Narrow(thread_account));
}

// The folding chosen for "system" and "explorer.exe" agrees with the system's
// own ordinal case-insensitive comparison for these literals.
TEST(RealIdentitySystem, FoldingAgreesWithCompareStringOrdinal) {
  const std::u16string literals[] = {u"system", u"explorer.exe"};
  const std::u16string candidates[] = {
      u"SYSTEM", u"System", u"system", u"\u017Fystem", u"sy\u017Ftem", u"\u0455ystem", u"syst\u0435m",
      u"EXPLORER.EXE", u"Explorer.exe", u"explorer.ex\u0435", u"\u0131explorer.exe", u"explorer.exe ",
      u"expl\u00D6rer.exe", u"\uFF33\uFF39\uFF33\uFF34\uFF25\uFF2D"};
  for (const auto& literal : literals) {
    for (const auto& candidate : candidates) {
      SCOPED_TRACE(Narrow(candidate) + " / " + Narrow(literal));
      const int system_says =
          CompareStringOrdinal(AsWide(candidate), static_cast<int>(candidate.size()), AsWide(literal),
                               static_cast<int>(literal.size()), TRUE);
      ASSERT_NE(system_says, 0);
      EXPECT_EQ(EqualsIgnoringAsciiCase(candidate, literal), system_says == CSTR_EQUAL);
    }
  }
}

}  // namespace
}  // namespace halden
