#pragma once
// Who the plug-in reports as the user, and which Windows it runs on. The
// decisions are plain functions over IIdentitySystem, so that the answers of a
// SYSTEM service or of an old Windows can be substituted where they cannot be had.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halden {

// The fields of the system's version record that the plug-in reads.
struct OsVersionInfo {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platform_id = 0;
  std::u16string service_pack;
};

constexpr std::uint32_t kPlatformWin32Windows = 1;  // 95, 98, Me
constexpr std::uint32_t kPlatformWin32Nt = 2;

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::u16string exe_name;  // file name only, as the process snapshot gives it
};

// One virtual per answer of the system; each call asks anew.
class IIdentitySystem {
 public:
  // The calling thread's account name, with GetUserNameW's contract: size is the
  // capacity in characters on entry; false when the name and its terminator do not fit.
  virtual bool ThreadAccountName(char16_t* buffer, std::uint32_t& size) = 0;
  // GetVersionExW.
  virtual bool VersionEx(OsVersionInfo& version) = 0;
  // The registry text "CurrentVersion" (a value of at most 64 bytes).
  virtual bool RegistryCurrentVersion(std::u16string& text) = 0;
  // GetVersion: major in the lowest byte, minor in the next one.
  virtual std::uint32_t BasicVersion() = 0;
  // RtlGetVersion: false when ntdll has no such export; otherwise its status and its record.
  virtual bool RtlVersion(std::int32_t& status, OsVersionInfo& version) = 0;
  // The user name of the current terminal-services session; error is the
  // system's error code as it stands after the query, on either outcome.
  virtual bool CurrentSessionUserName(std::u16string& name, std::uint32_t& error) = 0;
  // The running processes in the snapshot's order; false when no snapshot can be had.
  virtual bool ProcessSnapshot(std::vector<ProcessEntry>& processes) = 0;
  // The account (without domain) that owns the process's token.
  virtual bool ProcessAccountName(std::uint32_t pid, std::u16string& name) = 0;

 protected:
  ~IIdentitySystem() = default;
};

// The calling thread's account name; for the system account, the interactive
// user instead when one is found. Empty when the thread's account cannot be read.
std::u16string GetUserName(IIdentitySystem& system);

// Fills version from the version query, else the registry, else GetVersion;
// from 6.2 on RtlGetVersion's record wins. Always true.
bool GetOsVersion(IIdentitySystem& system, OsVersionInfo& version);

// True when the session query succeeded; user is then the session's user name,
// possibly empty, and unchanged otherwise.
bool GetLogUserXPLater(IIdentitySystem& system, std::u16string& user);

// True when the owner of the first "explorer.exe" was found; user is then that
// account name, and unchanged otherwise.
bool GetExplorerUser(IIdentitySystem& system, std::u16string& user);

// Equality that folds only the ASCII letters A-Z/a-z; every other code unit
// must match exactly, so no non-ASCII letter (dotless i, long s) passes for one.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace halden
